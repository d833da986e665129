// The record of the folders set up by name, read and written.
#include "remembered.h"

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

TEST(RecordText, ReadsBackAsWrittenAndDropsWhatALineCannotHold) {
  const Folders folders{"/a/bin", "/with space/bin", fs::u8path("/caf\xc3\xa9/bin"), "/line\nend", "/cr\rhere"};
  const std::string text = record_text(folders);
  EXPECT_EQ(text.front(), '#');
  EXPECT_EQ(record_folders(text), (Folders{"/a/bin", "/with space/bin", fs::u8path("/caf\xc3\xa9/bin")}));
  EXPECT_EQ(record_folders(record_text({})), Folders{});
}

}  // namespace
