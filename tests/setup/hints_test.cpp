// What status and a window of its own tell the user to type next.
#include "hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shown.h"

namespace {

Listed folder(const char* dir, State state, bool uploader) {
  Survey s;
  s.state = state;
  s.uploader = uploader;
  return {dir, meaning(s, dir), uploader};
}

TEST(StatusHints, EachFolderInTheHintThatFitsIt) {
  const std::vector<Listed> listed{
      folder("/a", State::kPlain, true),       folder("/b b", State::kSetUp, false),
      folder("/c", State::kLeftBehind, false), folder("/d", State::kMovedAside, true),
      folder("/e", State::kConflict, false),
  };
  Call found;
  EXPECT_EQ(status_hints(found, listed),
            "To put the shim in front of AVRDUDE: upload-shim-setup install --uploader FILE\n"
            "To take the shim out again: upload-shim-setup uninstall\n"
            "To clear what upload-shim-setup left behind: upload-shim-setup uninstall\n");
  Call named;
  named.program = "./upload-shim-setup";
  named.folders = {"/a", "/b b", "/c", "/d", "/e"};
  EXPECT_EQ(status_hints(named, listed),
            "To put the shim in front of AVRDUDE: ./upload-shim-setup install --uploader FILE /a /c /d\n"
            "To take the shim out again: ./upload-shim-setup uninstall '/b b' /d\n"
            "To clear what upload-shim-setup left behind: ./upload-shim-setup uninstall /c\n");
  // Every folder to set up has its uploader: none is asked for.
  EXPECT_EQ(status_hints(named, {folder("/a", State::kPlain, true)}),
            "To put the shim in front of AVRDUDE: ./upload-shim-setup install /a\n");
  EXPECT_EQ(status_hints(named, {folder("/e", State::kBroken, false)}), "");
}

// Said once after install, with each folder as the shell takes it back,
// control characters too.
TEST(UploaderNeeded, TheCallThatPutsItThere) {
  Call call;
  EXPECT_EQ(uploader_needed(call, {}), "");
  EXPECT_EQ(uploader_needed(call, {"/a b"}),
            "The vellumbit board needs the micronucleus uploader beside the shim, and that folder has none; to put it "
            "there:\n  upload-shim-setup install --uploader FILE '/a b'\n");
  EXPECT_EQ(uploader_needed(call, {"/a", "/new\nline"}),
            "The vellumbit board needs the micronucleus uploader beside the shim, and those folders have none; to put "
            "it there:\n  upload-shim-setup install --uploader FILE /a $'/new\\nline'\n");
}

// A double-clicked program's window: where to type a command only when
// the listing shows one.
TEST(WindowEnding, WhereToTypeOnlyWhenThereIsACommand) {
  Call call;
  call.program = R"(C:\Users\a b\upload-shim-setup.exe)";
  const std::string program = shell_word(call.program);
  const std::string close = "\nPress Enter to close this window.\n";
  const std::string where = "\nTo run a command shown above, open a Command Prompt and type it there.\n";
  EXPECT_EQ(window_ending(call, "x: AVRDUDE, not set up\nTo put the shim in front of AVRDUDE: " + program +
                                    " install --uploader FILE\n"),
            where + close);
  EXPECT_EQ(window_ending(call, "x: set up: this shim in front of AVRDUDE; micronucleus there\n"), close);
  EXPECT_EQ(window_ending(call, "No IDE folder with AVRDUDE found.\n"), close);
}

}  // namespace
