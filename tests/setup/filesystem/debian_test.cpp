// Where dpkg is asked who owns a file (only where a package may put one,
// or where a package's folder may be reached by another path), and what
// its answer says.
#include "filesystem/debian.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(DpkgMayOwn, OnlyWherePackagesPutFiles) {
  struct Case {
    const char* path;
    bool asked;
  };
  const std::vector<Case> cases{
      {"/usr/bin/avrdude", true},
      {"/usr/share/arduino/hardware/tools/avr/bin/avrdude", true},
      {"/opt/arduino-1.8.19/hardware/tools/avr/bin/avrdude", true},
      {"/var/lib/ide/bin/avrdude", true},
      {"/home/alice/.arduino15/packages/arduino/tools/avrdude/7.1/bin/avrdude", false},
      {"/root/.arduino15/packages/arduino/tools/avrdude/7.1/bin/avrdude", false},
      {"/tmp/ide/bin/avrdude", false},
      {"/var/tmp/ide/bin/avrdude", false},
      {"/run/user/1000/bin/avrdude", false},
      {"/media/usb/ide/bin/avrdude", false},
      {"/mnt/ide/bin/avrdude", false},
      {"/srv/ide/bin/avrdude", false},
      // Spelt another way, the same place.
      {"/usr/../home/alice/bin/avrdude", false},
      {"//tmp/./ide/avrdude", false},
      {"/home/../usr/bin/avrdude", true},
      // Only the first folder counts: a package may have its own "tmp".
      {"/usr/lib/tmp/avrdude", true},
      {"/homestead/bin/avrdude", true},
      // Not whole: asked, as before.
      {"bin/avrdude", true},
  };
  for (const Case& c : cases) EXPECT_EQ(dpkg_may_own(c.path), c.asked) << c.path;
}

TEST(MountedTwice, ABindMountOrASecondMount) {
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ...
  const std::string once =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "23 22 0:27 / /dev/shm rw - tmpfs tmpfs rw\n";
  struct Case {
    std::string mountinfo;
    unsigned major, minor;
    bool twice;
  };
  const std::vector<Case> cases{
      {once, 254, 0, false},
      {once, 0, 27, false},
      // A device not listed: not mounted twice.
      {once, 8, 1, false},
      // A folder of the root file system bound under /tmp.
      {once + "40 22 254:0 /usr/bin /tmp/bin rw - ext4 /dev/vda rw\n", 254, 0, true},
      {once + "40 22 254:0 /usr/bin /tmp/bin rw - ext4 /dev/vda rw\n", 0, 27, false},
      // The whole file system mounted a second time.
      {once + "41 22 254:0 / /mnt/root rw - ext4 /dev/vda rw\n", 254, 0, true},
      // A file system mounted only in part.
      {"30 1 8:1 /data / rw - ext4 /dev/sda1 rw\n", 8, 1, true},
      // What is no line of mountinfo counts for nothing.
      {"nonsense\n\n254:0\n", 254, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mounted_twice(c.mountinfo, c.major, c.minor), c.twice) << c.mountinfo << c.major << ":" << c.minor;
}

TEST(PackageFiles, EachLineAFileAndItsPackages) {
  struct Case {
    const char* answer;
    std::vector<std::pair<std::string, std::string>> files;  // packages, path
  };
  const std::vector<Case> cases{
      {"", {}},
      {"avrdude: /usr/bin/avrdude\n", {{"avrdude", "/usr/bin/avrdude"}}},
      // A pattern's answer: every match, folders too.
      {"arduino: /usr/share/arduino/hardware/tools/avrdude\navrdude: /usr/share/doc/avrdude\navrdude: "
       "/usr/bin/avrdude\n",
       {{"arduino", "/usr/share/arduino/hardware/tools/avrdude"},
        {"avrdude", "/usr/share/doc/avrdude"},
        {"avrdude", "/usr/bin/avrdude"}}},
      // A diverted file: the diversion's lines are no file's.
      {"diversion by upload-shim from: /usr/bin/avrdude\ndiversion by upload-shim to: /usr/bin/avrdude_original\n"
       "upload-shim, avrdude: /usr/bin/avrdude\n",
       {{"upload-shim, avrdude", "/usr/bin/avrdude"}}},
      // An architecture in the name; a path with ": " in it; no end of line.
      {"avrdude:amd64: /opt/a: b/avrdude", {{"avrdude:amd64", "/opt/a: b/avrdude"}}},
      // What is no such line: no package, or no whole path.
      {"dpkg-query: no path found matching pattern /x\n: /nothing\nnonsense\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const PackageFile& file : package_files(c.answer)) got.emplace_back(file.packages, file.path.string());
    EXPECT_EQ(got, c.files) << c.answer;
  }
}

}  // namespace
