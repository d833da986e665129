// The table of folder states: that status hints exactly the commands that a
// bare run would carry out, and what a folder kept by another program gets.
// (What each row says the commands do is held against what they do, over
// a folder in each state, in folder_test.)
#include "folders/states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const fs::path kDir = "/opt/ide/avrdude/bin";

Survey in_state(State state) {
  Survey s;
  s.state = state;
  s.dangling = "avrdude";
  s.link = "/nowhere";
  return s;
}

const std::vector<State> kAll{State::kEmpty,      State::kPlain,  State::kLeftBehind, State::kSetUp,
                              State::kOtherShim,  State::kBroken, State::kConflict,   State::kInterrupted,
                              State::kMovedAside, State::kLinked, State::kNoOriginal, State::kDangling};

// Where a folder belongs to a package or another program, nothing is done
// and nothing hinted, whatever its state; the package's own shim gets the
// step that puts the uploader beside it.
TEST(States, KeptByAnotherProgram) {
  for (const State state : kAll) {
    for (const bool package : {true, false}) {
      Survey s = in_state(state);
      (package ? s.owner : s.managed) = package ? "avrdude, upload-shim" : "it lies inside a snap package";
      const Meaning m = meaning(s, kDir);
      SCOPED_TRACE(m.listing);
      ASSERT_TRUE(m.refusal.has_value());
      EXPECT_EQ(m.install, Install::kRefuses);
      EXPECT_EQ(m.uninstall, Uninstall::kRefuses);
      EXPECT_FALSE(m.install_hint);
      EXPECT_EQ(m.uninstall_hint, nullptr);
      EXPECT_FALSE(m.bare_uninstall);
      const bool the_packages_shim = package && (state == State::kSetUp || state == State::kOtherShim);
      EXPECT_EQ(m.advice, the_packages_shim ? "To give the vellumbit board its uploader beside the package's shim: "
                                              "sudo install -m 755 FILE /opt/ide/avrdude/bin/micronucleus"
                                            : "");
      EXPECT_EQ(m.refusal->find("install -m 755") != std::string::npos, the_packages_shim) << *m.refusal;
    }
  }
}

// status hints uninstall exactly where a bare uninstall acts, and install
// only where a bare install acts: the hints and the commands never
// disagree.
TEST(States, HintsMatchWhatBareCommandsDo) {
  for (const State state : kAll) {
    for (const bool uploader : {false, true}) {
      Survey s = in_state(state);
      s.uploader = uploader;
      const Meaning m = meaning(s, kDir);
      SCOPED_TRACE(m.listing);
      EXPECT_EQ(m.uninstall_hint != nullptr, m.bare_uninstall);
      if (m.install_hint) {
        EXPECT_TRUE(m.bare_install);
      }
      EXPECT_NE(m.listing.find(uploader ? "; micronucleus there" : "; no micronucleus"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// An uploader that is there but will not run is said so, with the chmod
// that mends it: as root's where the Debian package keeps the folder.
TEST(States, AnUploaderWithoutItsRunBit) {
  struct Case {
    bool runs;
    std::string owner;  // the Debian packages that own avrdude
    std::string listing_end;
    std::string advice;
  };
  const std::vector<Case> cases{
      {true, "", "; micronucleus there", ""},
      {false, "", "; micronucleus there, but without its run bit",
       "The vellumbit board's uploader there cannot be run; to give it its run bit: chmod a+x "
       "/opt/ide/avrdude/bin/micronucleus"},
      {false, "upload-shim", "; micronucleus there, but without its run bit; belongs to a Debian package (upload-shim)",
       "The vellumbit board's uploader there cannot be run; to give it its run bit: sudo chmod a+x "
       "/opt/ide/avrdude/bin/micronucleus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing_end);
    Survey s = in_state(State::kSetUp);
    s.uploader = true;
    s.uploader_runs = c.runs;
    s.owner = c.owner;
    const Meaning m = meaning(s, kDir);
    EXPECT_EQ(m.listing.substr(m.listing.size() - std::min(m.listing.size(), c.listing_end.size())), c.listing_end);
    EXPECT_EQ(m.advice, c.advice);
  }
}

}  // namespace
