// What the user is shown of names, and the words a hint asks to type.
#include "filesystem/shown.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A character's UTF-8 bytes.
std::string utf8(unsigned code) {
  // The code must be 0x80 or more, since ASCII would come out as an overlong pair. 0xe9 gives c3
  // a9.
  if (code < 0x800) return {static_cast<char>(0xc0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3f))};
  // 0x202e gives e2 80 ae, which the table below expects in octal as \342\200\256.
  if (code < 0x10000)
    return {static_cast<char>(0xe0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3f)),
            static_cast<char>(0x80 | (code & 0x3f))};
  return {static_cast<char>(0xf0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3f)),
          static_cast<char>(0x80 | ((code >> 6) & 0x3f)), static_cast<char>(0x80 | (code & 0x3f))};
}

TEST(Escaped, ControlBytesAndBrokenUtf8AreShownAsEscapes) {
  // A backslash in the name is doubled, so that it can't be taken for the start of an escape.
  // Escapes of bytes have three octal digits, which keeps a digit after them apart. U+009B is
  // well-formed UTF-8 but a control character, so both its bytes are escaped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain/path", "plain/path"},
      {"\033]0;OWNED\a\033[2J", R"(\033]0;OWNED\a\033[2J)"},
      {"tab\there\nline", R"(tab\there\nline)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xc3", "bad\\303"},
      {"c1 \xc2\x9b", "c1 \\302\\233"},
      // Format and separator characters, which could make one name read as another.
      {"txt." + utf8(0x202e) + "exe", R"(txt.\342\200\256exe)"},                   // right-to-left override
      {"a" + utf8(0x2066) + "b" + utf8(0x2069), R"(a\342\201\246b\342\201\251)"},  // an isolate
      {"zero" + utf8(0x200b) + "width", R"(zero\342\200\213width)"},
      {"l" + utf8(0x2028) + "p" + utf8(0x2029), R"(l\342\200\250p\342\200\251)"},  // line and paragraph
      {utf8(0xfeff) + "bom", R"(\357\273\277bom)"},
      {"tag" + utf8(0xe0001), R"(tag\363\240\200\201)"},
      {utf8(0x2010) + "dash", utf8(0x2010) + "dash"},  // a printable one
  };
  // The label is the expected form, as the raw text would send its control bytes to the terminal.
  for (const auto& [text, shown_as] : cases) EXPECT_EQ(escaped(text), shown_as) << shown_as;
}

TEST(ShellWord, EachWordIsTakenBackWhole) {
  // An empty word needs '' or the shell would drop it. Inside single quotes only the quote itself
  // ends the word, so it is closed, escaped and reopened; control bytes need the $'...' form,
  // where a quote is written \' instead.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"upload-shim-setup", "upload-shim-setup"},
      {"/opt/tools/avrdude/7.1/bin", "/opt/tools/avrdude/7.1/bin"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a;b`c`", "'a;b`c`'"},
      {"line\nbreak", "$'line\\nbreak'"},
      {"esc\033'q", "$'esc\\033\\'q'"},
  };
  for (const auto& [word, typed] : cases) EXPECT_EQ(shell_word(word), typed) << typed;
}

TEST(Command, EveryWordQuotedOnItsOwn) {
  // The accented letters are printable and stay as they are; the space alone makes the quotes
  // necessary.
  const std::string folder = "/home/u/T" + utf8(0xe9) + "l" + utf8(0xe9) + "chargements/mes outils/60.rules";
  EXPECT_EQ(command({"sudo", "install", "-m", "644", folder, "/etc/udev/rules.d/"}),
            "sudo install -m 644 '" + folder + "' /etc/udev/rules.d/");
  // Within single quotes the shell takes $(...) as text and does not run it.
  EXPECT_EQ(command({"/opt/x/upload-shim-setup", "uninstall", "/tmp/$(touch FILE)"}),
            "/opt/x/upload-shim-setup uninstall '/tmp/$(touch FILE)'");
  // The override character is escaped, not shown, yet $'...' turns the octal back into the same
  // three bytes.
  EXPECT_EQ(command({"cat", "a" + utf8(0x202e) + "b"}), R"(cat $'a\342\200\256b')");
}

}  // namespace
