// What the user is shown of names, and the words a hint asks to type.
#include "shown.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Escaped, ControlBytesAndBrokenUtf8AreShownAsEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain/path", "plain/path"},
      {"\033]0;OWNED\a\033[2J", R"(\033]0;OWNED\a\033[2J)"},
      {"tab\there\nline", R"(tab\there\nline)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xc3", "bad\\303"},
      {"c1 \xc2\x9b", "c1 \\302\\233"},
      // Format and separator characters, which could make one name read as another.
      {"txt.\xe2\x80\xae"
       "exe",
       "txt.\\342\\200\\256exe"},  // U+202E, right-to-left override
      {"a\xe2\x81\xa6"
       "b\xe2\x81\xa9",
       "a\\342\\201\\246b\\342\\201\\251"},                                // U+2066, U+2069 isolates
      {"zero\xe2\x80\x8bwidth", "zero\\342\\200\\213width"},               // U+200B
      {"l\xe2\x80\xa8p\xe2\x80\xa9", "l\\342\\200\\250p\\342\\200\\251"},  // U+2028, U+2029
      {"\xef\xbb\xbf"
       "bom",
       "\\357\\273\\277bom"},                              // U+FEFF
      {"tag\xf3\xa0\x80\x81", "tag\\363\\240\\200\\201"},  // U+E0001
      {"\xe2\x80\x90"
       "dash",
       "\xe2\x80\x90"
       "dash"},  // U+2010 is printable
  };
  for (const auto& [text, shown_as] : cases) EXPECT_EQ(escaped(text), shown_as) << shown_as;
}

TEST(ShellWord, EachWordIsTakenBackWhole) {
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
  EXPECT_EQ(command({"sudo", "install", "-m", "644",
                     "/home/u/T\xc3\xa9l\xc3\xa9"
                     "chargements/mes outils/60.rules",
                     "/etc/udev/rules.d/"}),
            "sudo install -m 644 '/home/u/T\xc3\xa9l\xc3\xa9"
            "chargements/mes outils/60.rules' /etc/udev/rules.d/");
  EXPECT_EQ(command({"/opt/x/upload-shim-setup", "uninstall", "/tmp/$(touch FILE)"}),
            "/opt/x/upload-shim-setup uninstall '/tmp/$(touch FILE)'");
  EXPECT_EQ(command({"cat",
                     "a\xe2\x80\xae"
                     "b"}),
            "cat $'a\\342\\200\\256b'");
}

}  // namespace
