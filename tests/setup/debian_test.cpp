// Where dpkg is asked who owns a file: only where a package may put one.
#include "debian.h"

#include <gtest/gtest.h>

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

}  // namespace
