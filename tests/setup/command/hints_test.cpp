// What status and a window of its own tell the user to type next.
#include "command/hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/shown.h"

namespace {

Listed folder(const char* dir, State state, bool uploader) {
  Survey s;
  s.state = state;
  s.uploader = uploader;
  s.uploader_runs = uploader;
  return {dir, meaning(s, dir), uploader};
}

TEST(StatusHints, EachFolderInTheHintThatFitsIt) {
  const std::vector<Listed> listed{
      folder("/a", State::kPlain, true),       folder("/b b", State::kSetUp, false),
      folder("/c", State::kLeftBehind, false), folder("/d", State::kMovedAside, true),
      folder("/e", State::kConflict, false),
  };
  Call found;
  const std::string count =
      "Set up: 1 of 3 folders; through the others, a vellumbit upload reaches AVRDUDE itself, which answers that it "
      "cannot find programmer id vellumbit (an IDE update brings a new AVRDUDE folder like that).\n";
  EXPECT_EQ(
      status_hints(found, listed),
      count +
          "To put the shim in front of AVRDUDE: upload-shim-setup install --uploader FILE\n"
          "To take the shim out again: upload-shim-setup uninstall\n"
          "To clear what upload-shim-setup left behind: upload-shim-setup uninstall\n"
          // Set up without the uploader: install's own line, as install gave it.
          "The vellumbit board needs the micronucleus uploader beside the shim, and that folder has none; to put it "
          "there:\n  upload-shim-setup install --uploader FILE '/b b'\n");
  // Run by sudo from a folder with a blank: each command as it was run, by
  // the program's absolute path.
  Call named;
  named.program = "/opt/my tools/upload-shim-setup";
  named.sudo = true;
  named.folders = {"/a", "/b b", "/c", "/d", "/e"};
  const std::string program = "sudo '/opt/my tools/upload-shim-setup'";
  EXPECT_EQ(status_hints(named, listed),
            count + "To put the shim in front of AVRDUDE: " + program + " install --uploader FILE /a /c /d\n" +
                "To take the shim out again: " + program + " uninstall '/b b' /d\n" +
                "To clear what upload-shim-setup left behind: " + program + " uninstall /c\n" +
                "The vellumbit board needs the micronucleus uploader beside the shim, and that folder has none; to "
                "put it there:\n  " +
                program + " install --uploader FILE '/b b'\n");
  // Every folder to set up has its uploader: none is asked for.
  EXPECT_EQ(status_hints(named, {folder("/a", State::kPlain, true)}),
            "Set up: 0 of 1 folder; through it, a vellumbit upload reaches AVRDUDE itself, which answers that "
            "it cannot find programmer id vellumbit (an IDE update brings a new AVRDUDE folder like that).\n"
            "To put the shim in front of AVRDUDE: " +
                program + " install /a\n");
  EXPECT_EQ(status_hints(named, {folder("/a", State::kSetUp, true)}),
            "Set up: 1 of 1 folder.\nTo take the shim out again: " + program + " uninstall /a\n");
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

// A folder on the way that a group or everyone may write: root is told to
// make it root's, but never to chmod a system folder, which others rely on.
TEST(NotAsRoot, NeverAChmodOfASystemFolder) {
  Call call;
  EXPECT_EQ(
      not_as_root(call, "/srv/team/ide/bin", Untrusted{"/srv/team", Untrusted::By::kOthers, Untrusted::Is::kOther, 0}),
      "/srv/team on the way to it may be written to by users other than root; make it root's alone (chmod "
      "go-w /srv/team), then run this again");
  for (const char* system : {"/tmp", "/var/local", "/dev/shm"})
    EXPECT_EQ(not_as_root(call, std::string(system) + "/ide/bin",
                          Untrusted{system, Untrusted::By::kOthers, Untrusted::Is::kOther, 0}),
              std::string(system) +
                  " on the way to it may be written to by users other than root, as a system folder is; move the "
                  "folder where only root can change the way to it, then run this again");
}

// Run by an administrator's sudo -u NAME -H, each line runs as NAME again
// when that administrator pastes it.
TEST(Again, AsTheRunWasMade) {
  Call call;
  call.program = "/opt/upload-shim/upload-shim-setup";
  EXPECT_EQ(again(call, {"uninstall"}, {}), "/opt/upload-shim/upload-shim-setup uninstall");
  call.sudo = true;
  EXPECT_EQ(again(call, {"uninstall"}, {}), "sudo /opt/upload-shim/upload-shim-setup uninstall");
  call.sudo = false;
  call.sudo_as = "alice";
  EXPECT_EQ(again(call, {"uninstall"}, {}), "sudo -u alice -H /opt/upload-shim/upload-shim-setup uninstall");
}

// Root's copy of a file it will not read through another user's way: read
// as that user, or no copy line where no one user could change the way.
TEST(RootsCopyHint, ReadWithTheRightsOfWhoeverCouldChangeTheWay) {
  // As the run was made: through sudo, or as root by runuser; each command
  // on a line of its own, the call made again with the copy.
  Call call;
  call.program = "/opt/upload-shim/upload-shim-setup";
  call.sudo = true;
  call.folders = {"/opt/arduino/hardware/tools/avr/bin"};
  EXPECT_EQ(
      roots_copy_hint(call, "/home/u/my tools/micronucleus",
                      Untrusted{"/home/u", Untrusted::By::kUser, Untrusted::Is::kOther, 65534}, "/root/micronucleus-2"),
      "copy it where only root can change it, and name that copy:\n"
      "  sudo -u nobody cat -- '/home/u/my tools/micronucleus' | sudo install -m 755 /dev/stdin "
      "/root/micronucleus-2\n"
      "  sudo /opt/upload-shim/upload-shim-setup install --uploader /root/micronucleus-2 "
      "/opt/arduino/hardware/tools/avr/bin");
  call.sudo = false;
  call.folders.clear();
  EXPECT_EQ(
      roots_copy_hint(call, "/home/u/micronucleus",
                      Untrusted{"/home/u", Untrusted::By::kUser, Untrusted::Is::kOther, 65534}, "/root/micronucleus"),
      "copy it where only root can change it, and name that copy:\n"
      "  runuser -u nobody -- cat -- /home/u/micronucleus | install -m 755 /dev/stdin /root/micronucleus\n"
      "  /opt/upload-shim/upload-shim-setup install --uploader /root/micronucleus");
  // No one can read as an id without an account, nor as a group.
  EXPECT_EQ(roots_copy_hint(call, "/home/u/micronucleus",
                            Untrusted{"/home/u", Untrusted::By::kUser, Untrusted::Is::kOther, 4321}, "/root/m"),
            "copy it where only root can change it, and name that copy");
  EXPECT_EQ(roots_copy_hint(call, "/srv/shared/micronucleus",
                            Untrusted{"/srv/shared", Untrusted::By::kOthers, Untrusted::Is::kOther, 0}, "/root/m"),
            "copy it where only root can change it, and name that copy");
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
