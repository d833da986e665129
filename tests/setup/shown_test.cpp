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

}  // namespace
