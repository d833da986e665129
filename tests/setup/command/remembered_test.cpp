// The record of the folders set up by name, read and written.
#include "command/remembered.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Folders = std::vector<fs::path>;

TEST(RecordFolders, TakesEachWholePathOnceAndPassesTheRestBy) {
  const std::vector<std::pair<std::string, Folders>> cases{
      {"", {}},
      {"/a/bin\n/b/bin\n", {"/a/bin", "/b/bin"}},
      {"/a/bin", {"/a/bin"}},                              // no line end at the end
      {"# a comment\n\n/a/bin\r\n", {"/a/bin"}},           // comments, blank lines, CR LF
      {"relative/bin\n./bin\n/a/bin\n", {"/a/bin"}},       // a path that is not whole
      {"/a/bin\n/b/bin\n/a/bin\n", {"/a/bin", "/b/bin"}},  // once, where first met
      {"/with space/bin\n/caf\xc3\xa9\n", {"/with space/bin", fs::u8path("/caf\xc3\xa9")}},
      {" /a/bin\n", {}},  // a leading space is part of the name
  };
  for (const auto& [text, folders] : cases) EXPECT_EQ(record_folders(text), folders) << text;
}

TEST(RecordText, ReadsBackAsWrittenEveryName) {
  const Folders folders{"/a/bin",        "/with space/bin",   fs::u8path("/caf\xc3\xa9/bin"),
                        "/line\nend",    "/cr\rhere",         "/ends in cr\r",
                        "/\"quoted\"\n", "/back\\slash\n\\n", "/\"not quoted\"",
                        "/#hash"};
  const std::string text = record_text(folders);
  EXPECT_EQ(text.front(), '#');
  EXPECT_EQ(record_folders(text), folders) << text;
  EXPECT_EQ(record_folders(record_text({})), Folders{});
}

TEST(RecordFolders, AQuotedLineHoldsOnePathOrNone) {
  const std::vector<std::pair<std::string, Folders>> cases{
      {"\"/a\\nb\"\n", {"/a\nb"}},
      {"\"/a\\\\nb\"\n", {"/a\\nb"}},  // an escaped backslash, then n
      {"\"/a\\x\"\n", {}},             // no such escape
      {"\"/a\"b\"\n", {}},             // a quote not escaped
      {"\"/a\\\"\n", {}},              // the closing quote escaped
      {"\"relative\\n\"\n", {}},       // not whole
      {"\"\n", {}},
  };
  for (const auto& [text, folders] : cases) EXPECT_EQ(record_folders(text), folders) << text;
}

}  // namespace
