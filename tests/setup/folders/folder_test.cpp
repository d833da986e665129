// install and uninstall in-process, over a temporary folder for each state
// a user meets: what each command does there, what the folder holds after,
// and that uninstall gives back byte for byte what install was given. The
// shell tests keep what only a run shows (the lock between processes, root,
// a stop midway).
#include "folders/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "folders/states.h"
#include "messages.h"

namespace {

// The shim as the setup program tells it: its marker, in other bytes.
const Shim kShim{std::string("shim of this build\n") + UPLOAD_SHIM_CANNOT_RUN + "\n"};
const std::string kOtherShim = std::string("shim of another build\n") + UPLOAD_SHIM_CANNOT_RUN + "\n";
const std::string kAvrdude = "the IDE's AVRDUDE\n";
// What a run writes as the mark of a copy it begins.
const std::string kMark = "upload-shim-setup is copying avrdude to avrdude_original.\n";
const std::string kLink = "-> ";
const std::string kRecord =
    "upload-shim-setup put micronucleus here; 'upload-shim-setup uninstall' removes it again.\n";
// Whom the run is for, as main decides it.
const Gate kGate(running_as_root());

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shim-folder-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    path_ = pattern;
  }
  void TearDown() override { fs::remove_all(path_); }

  // A file with the bytes, or, for "-> TARGET", a symbolic link.
  void put(const std::string& name, const std::string& bytes) const {
    if (bytes.rfind(kLink, 0) == 0) {
      fs::create_symlink(bytes.substr(kLink.size()), path_ / name);
      return;
    }
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    fs::permissions(path_ / name, fs::perms(0755));
  }
  // Every name in the folder with its bytes (a link with "-> TARGET"), the
  // hidden ones too.
  std::map<std::string, std::string> held() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.is_symlink()) {
        files[entry.path().filename().string()] = kLink + fs::read_symlink(entry.path()).string();
        continue;
      }
      std::ostringstream bytes;
      bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }

  // Each command through an opening of its own, as main gives it: a user's
  // lock stands in the folder for as long as the opening lives.
  Outcome installed(const std::optional<Uploader>& uploader = std::nullopt) const {
    const auto dir = kGate.folder(path_);
    return dir.found() ? install(kGate, *dir.value, kShim, uploader, 0) : Outcome{Outcome::kRefused, "not opened"};
  }
  Outcome uninstalled() const {
    const auto dir = kGate.folder(path_);
    return dir.found() ? uninstall(kGate, *dir.value, kShim, 0) : Outcome{Outcome::kRefused, "not opened"};
  }

  fs::path path_;
};

// Each state's row of the table against what the commands do in a folder
// in that state, so that a wrong row fails here: install refuses exactly
// where uninstall does, and then changes nothing; otherwise it leaves the
// folder set up (changing nothing where it already was), and uninstall
// after it gives AVRDUDE back alone. Uninstall changes nothing where there
// is nothing to undo (AVRDUDE alone already), and otherwise leaves AVRDUDE
// alone.
TEST_F(Folder, EachStateDoesWhatItsRowSays) {
  using Files = std::map<std::string, std::string>;
  const Files plain{{"avrdude", kAvrdude}};
  const std::vector<std::pair<State, Files>> examples{
      {State::kEmpty, {{"README", "x"}}},
      {State::kPlain, plain},
      {State::kLeftBehind, {{"avrdude", kAvrdude}, {".upload-shim-setup", kRecord}}},
      {State::kSetUp, {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}}},
      {State::kOtherShim, {{"avrdude", kOtherShim}, {"avrdude_original", kAvrdude}}},
      {State::kBroken, {{"avrdude", kShim.bytes}}},
      {State::kConflict, {{"avrdude", kAvrdude}, {"avrdude_original", "another\n"}}},
      {State::kInterrupted,
       {{"avrdude", kAvrdude}, {"avrdude_original", kAvrdude}, {".upload-shim-setup.copying", kMark}}},
      {State::kMovedAside, {{"avrdude_original", kAvrdude}}},
      {State::kLinked, {{"avrdude", kLink + "avrdude_original"}, {"avrdude_original", kAvrdude}}},
      {State::kNoOriginal, {{"avrdude", kAvrdude}, {"avrdude_original", kShim.bytes}}},
      {State::kDangling, {{"avrdude", kLink + "gone"}}},
  };
  ASSERT_EQ(examples.size(), static_cast<size_t>(State::kDangling) + 1) << "an example of every state";
  for (const auto& [state, before] : examples) {
    for (const bool install_it : {true, false}) {
      fs::remove_all(path_);
      fs::create_directory(path_);
      for (const auto& [name, bytes] : before) put(name, bytes);
      const auto dir = kGate.folder(path_);
      ASSERT_TRUE(dir.found());
      const Survey found = survey(kGate, *dir.value, kShim);
      const Meaning row = meaning(found, path_);
      SCOPED_TRACE(row.listing);
      ASSERT_EQ(found.state, state);
      EXPECT_EQ(row.install == Install::kRefuses, row.uninstall == Uninstall::kRefuses);
      const Outcome done = install_it ? installed() : uninstalled();
      const bool refuses = install_it ? row.install == Install::kRefuses : row.uninstall == Uninstall::kRefuses;
      const bool nothing = install_it ? row.install == Install::kAlready : row.uninstall == Uninstall::kNothing;
      EXPECT_EQ(done.kind, refuses   ? Outcome::kRefused
                           : nothing ? Outcome::kUnchanged
                                     : Outcome::kChanged)
          << done.text;
      if (refuses || nothing) {
        EXPECT_EQ(held(), before);
        // (Nothing to do: already as the command leaves a folder.)
        if (nothing) {
          EXPECT_EQ(survey(kGate, *kGate.folder(path_).value, kShim).state, install_it ? State::kSetUp : State::kPlain);
        }
      } else if (!install_it) {
        EXPECT_EQ(held(), plain);
      } else {
        EXPECT_EQ(survey(kGate, *kGate.folder(path_).value, kShim).state, State::kSetUp);
        EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
        EXPECT_EQ(held(), plain);
      }
    }
    // What a stopped run left beside it: the line says the commands finish
    // it only where they act.
    for (const bool install_it : {true, false}) {
      fs::remove_all(path_);
      fs::create_directory(path_);
      for (const auto& [name, bytes] : before) put(name, bytes);
      put(".upload-shim-setup.new.avrdude", "half");
      const Meaning row = meaning(survey(kGate, *kGate.folder(path_).value, kShim), path_);
      SCOPED_TRACE(row.listing);
      const bool promised = row.listing.find("install or uninstall finishes it") != std::string::npos;
      EXPECT_EQ(promised, (install_it ? installed() : uninstalled()).kind != Outcome::kRefused);
    }
  }
}

TEST_F(Folder, InstallAndUninstallInEachState) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files before;
    Outcome::Kind install;
    Files installed;  // empty: as before
    Outcome::Kind uninstall;
    Files uninstalled;  // empty: as before
  };
  const std::vector<Case> cases{
      {"AVRDUDE alone",
       {{"avrdude", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kUnchanged,
       {}},
      {"set up already",
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kUnchanged,
       {},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      {"another build's shim",
       {{"avrdude", kOtherShim}, {"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      {"AVRDUDE moved aside",
       {{"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      {"a conflict",
       {{"avrdude", kAvrdude}, {"avrdude_original", "another\n"}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      // A file larger than any shim is none, whatever it holds: it is read
      // no further than tells so.
      {"a conflict, larger than any shim",
       {{"avrdude", kOtherShim + std::string(kLargestShim, '\0')}, {"avrdude_original", kAvrdude}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      {"the shim alone", {{"avrdude", kShim.bytes}}, Outcome::kRefused, {}, Outcome::kRefused, {}},
      {"no AVRDUDE", {{"README", "x"}}, Outcome::kRefused, {}, Outcome::kRefused, {}},
      {"a record left behind",
       {{"avrdude", kAvrdude}, {".upload-shim-setup", kRecord}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}, {".upload-shim-setup", kRecord}},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      {"a stopped run's new files and the mark of a copy never made",
       {{"avrdude", kAvrdude},
        {".upload-shim-setup.new.avrdude", kShim.bytes},
        {".upload-shim-setup.new.avrdude_original", kAvrdude},
        {".upload-shim-setup.new.micronucleus", "half an uploader"},
        {".upload-shim-setup.copying", kMark}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      {"a copy of AVRDUDE stopped before the shim took its place",
       {{"avrdude", kAvrdude}, {"avrdude_original", kAvrdude}, {".upload-shim-setup.copying", kMark}},
       Outcome::kChanged,
       {{"avrdude", kShim.bytes}, {"avrdude_original", kAvrdude}},
       Outcome::kChanged,
       {{"avrdude", kAvrdude}}},
      // Beside the mark, an empty avrdude and a larger avrdude_original
      // are two files, not a copy: nothing of either is taken away.
      {"the mark of a copy beside an empty avrdude and another AVRDUDE",
       {{"avrdude", ""}, {"avrdude_original", kAvrdude}, {".upload-shim-setup.copying", kMark}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      // Two equal files are a copy only with the mark beside them: a mark
      // that is a link to the mark's words is none.
      {"a link to the mark's words beside two equal files",
       {{"avrdude", kAvrdude},
        {"avrdude_original", kAvrdude},
        {"words", kMark},
        {".upload-shim-setup.copying", kLink + "words"}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      {"a shim as avrdude_original",
       {{"avrdude", kAvrdude}, {"avrdude_original", kShim.bytes}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      {"one file through a symbolic link",
       {{"avrdude", kLink + "avrdude_original"}, {"avrdude_original", kAvrdude}},
       Outcome::kRefused,
       {},
       Outcome::kRefused,
       {}},
      {"a symbolic link to nothing", {{"avrdude", kLink + "gone"}}, Outcome::kRefused, {}, Outcome::kRefused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool install_first : {true, false}) {
      fs::remove_all(path_);
      fs::create_directory(path_);
      for (const auto& [name, bytes] : c.before) put(name, bytes);
      if (install_first) {
        const Outcome done = installed();
        EXPECT_EQ(done.kind, c.install) << done.text;
        EXPECT_EQ(held(), c.installed.empty() ? c.before : c.installed);
        // And undone: the folder as the case's uninstall leaves the state
        // install made.
        if (done.kind == Outcome::kChanged) {
          EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
          EXPECT_EQ(held(), Files({{"avrdude", kAvrdude}})) << "uninstall after install gives AVRDUDE back";
        }
      } else {
        const Outcome done = uninstalled();
        EXPECT_EQ(done.kind, c.uninstall) << done.text;
        EXPECT_EQ(held(), c.uninstalled.empty() ? c.before : c.uninstalled);
      }
    }
  }
}

// A file read only as far as the question needs: a file larger than most
// gives no bytes, unread.
TEST_F(Folder, AFileIsReadNoFurtherThanAsked) {
  put("ten", "0123456789");
  const Dir dir(path_);
  const std::vector<std::pair<uintmax_t, std::string>> cases{
      {0, ""}, {3, ""}, {9, ""}, {10, "0123456789"}, {64, "0123456789"}, {kLargestFile, "0123456789"}};
  for (const auto& [most, bytes] : cases) EXPECT_EQ(dir.read("ten", most), bytes) << most;
  EXPECT_EQ(dir.read("none", 3), std::nullopt);
}

// Two files told the same or not a part at a time: a difference past the
// first part counts, as do sizes alone.
TEST_F(Folder, TwoFilesAreComparedPartByPart) {
  const std::string large(3u << 20, 'x');
  std::string late = large;
  late.back() = 'y';
  put("large", large);
  put("large again", large);
  put("late", late);
  put("short", large.substr(1));
  put("empty", "");
  put("empty again", "");
  const Dir dir(path_);
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"large", "large again", true}, {"large", "late", false},  {"large", "short", false},
      {"empty", "empty again", true}, {"empty", "large", false}, {"large", "none", false},
      {"none", "large", false}};
  for (const auto& [a, b, same] : cases) EXPECT_EQ(dir.same_bytes(a, b), same) << a << " / " << b;
}

// With an uploader, install puts it there and uninstall takes it away
// again; one the user put there afterwards stays.
TEST_F(Folder, TheUploaderInstallPutsThereGoesWithUninstall) {
  put("avrdude", kAvrdude);
  const Uploader uploader{"/somewhere/micronucleus", "the uploader\n"};
  const Outcome done = installed(uploader);
  ASSERT_EQ(done.kind, Outcome::kChanged) << done.text;
  EXPECT_EQ(held().at("micronucleus"), uploader.bytes);
  EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
  EXPECT_EQ(held(), (std::map<std::string, std::string>{{"avrdude", kAvrdude}}));

  // Another uploader named: the one install put there is replaced; the
  // user's own one, which install did not put there, is kept.
  ASSERT_EQ(installed(uploader).kind, Outcome::kChanged);
  const Uploader newer{"/somewhere/else/micronucleus", "a newer uploader\n"};
  const Outcome replaced = installed(newer);
  EXPECT_EQ(replaced.kind, Outcome::kChanged) << replaced.text;
  EXPECT_EQ(held().at("micronucleus"), newer.bytes);
  fs::remove(path_ / "micronucleus");
  put("micronucleus", "the user's own\n");
  EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
  EXPECT_EQ(held(), (std::map<std::string, std::string>{{"avrdude", kAvrdude}, {"micronucleus", "the user's own\n"}}));
}

// An update of the uploader stopped between its record's rename and its
// own: the old uploader, install's too, still there, the record naming the
// new one, which lies beside its name. Uninstall takes both away; install
// finishes the update.
TEST_F(Folder, AnUploaderUpdateStoppedHalfwayIsInstallsStill) {
  const Uploader old_one{"/somewhere/micronucleus", "the old uploader\n"};
  const Uploader new_one{"/somewhere/micronucleus", "the new uploader\n"};
  const auto stopped = [&] {
    fs::remove_all(path_);
    fs::create_directory(path_);
    put("avrdude", kAvrdude);
    ASSERT_EQ(installed(new_one).kind, Outcome::kChanged);
    fs::rename(path_ / "micronucleus", path_ / ".upload-shim-setup.new.micronucleus");
    put("micronucleus", old_one.bytes);
  };
  stopped();
  EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
  EXPECT_EQ(held(), (std::map<std::string, std::string>{{"avrdude", kAvrdude}}));
  stopped();
  const Outcome done = installed();
  EXPECT_EQ(done.kind, Outcome::kChanged) << done.text;
  EXPECT_EQ(held().at("micronucleus"), new_one.bytes);
  EXPECT_EQ(held().count(".upload-shim-setup.new.micronucleus"), 0U);
  EXPECT_EQ(uninstalled().kind, Outcome::kChanged);
  EXPECT_EQ(held(), (std::map<std::string, std::string>{{"avrdude", kAvrdude}}));
}

}  // namespace
