#include "states.h"

#include <iterator>

#include "folder_names.h"
#include "platform.h"
#include "shown.h"

namespace {

std::string avrdude() { return program_file("avrdude"); }
std::string original() { return program_file(UPLOAD_SHIM_ORIGINAL); }

struct Row {
  State state;
  Install install;
  Uninstall uninstall;
  std::string (*listing)(const Survey&);
  std::string (*refusal)(const Survey&);  // nullptr where the commands act
};

// One row per state. A refusal is the same for both commands: none of the
// states that one refuses is one that the other can mend.
const Row kRows[] = {
    {State::kEmpty, Install::kRefuses, Uninstall::kRefuses, [](const Survey&) { return std::string("no AVRDUDE"); },
     [](const Survey&) {
       return "there is no AVRDUDE there (neither " + avrdude() + " nor " + original() +
              "); name the folder that holds the IDE's " + avrdude();
     }},
    {State::kPlain, Install::kSetsUp, Uninstall::kNothing,
     [](const Survey&) { return std::string("AVRDUDE, not set up"); }, nullptr},
    {State::kLeftBehind, Install::kSetsUp, Uninstall::kClears,
     [](const Survey& s) {
       return std::string(s.record
                              ? "AVRDUDE, not set up; a record of upload-shim-setup left behind: uninstall clears it"
                              : "AVRDUDE, not set up");
     },
     nullptr},
    {State::kSetUp, Install::kAlready, Uninstall::kPutsBack,
     [](const Survey& s) {
       return packaged_shim(s)
                  ? "set up: the Debian package's shim, version " + escaped(s.version) + ", in front of AVRDUDE"
                  : std::string("set up: this shim in front of AVRDUDE");
     },
     nullptr},
    {State::kOtherShim, Install::kUpdates, Uninstall::kPutsBack,
     [](const Survey& s) {
       // The package's shim is a build of its own: not a fault, and not
       // this program's to replace.
       if (packaged_shim(s))
         return "set up: the Debian package's shim, version " + escaped(s.version) + ", in front of AVRDUDE";
       std::string text =
           s.same_version ? "set up with this version's shim from another build" : "set up with an older or other shim";
       // (Where a package keeps it, install is not the way.)
       if (s.owner.empty() && s.managed.empty())
         text += s.same_version ? ": install puts this one in its place" : ": install updates it";
       return text;
     },
     nullptr},
    {State::kBroken, Install::kRefuses, Uninstall::kRefuses,
     [](const Survey&) { return "broken: the shim without " + original() + ", the real AVRDUDE"; },
     [](const Survey&) {
       return "the shim is there as " + avrdude() +
              ", but the real AVRDUDE is missing: put the IDE's AVRDUDE back there as " + original() +
              " (or reinstall the IDE's AVRDUDE tool), then run this again";
     }},
    {State::kConflict, Install::kRefuses, Uninstall::kRefuses,
     [](const Survey&) {
       return "conflict: " + avrdude() + " and " + original() + " are both there, and " + avrdude() +
              " is not the shim";
     },
     [](const Survey&) {
       return avrdude() + " and " + original() + " are both there, and " + avrdude() +
              " is not the shim; move one of them away first";
     }},
    {State::kInterrupted, Install::kFinishes, Uninstall::kRemovesCopy,
     [](const Survey&) {
       return std::string("interrupted: a setup run stopped halfway; install or uninstall finishes it");
     },
     nullptr},
    {State::kMovedAside, Install::kPutsInFront, Uninstall::kPutsBack,
     [](const Survey&) {
       return original() + " without " + avrdude() + ": install puts the shim in front, uninstall puts AVRDUDE back";
     },
     nullptr},
    {State::kLinked, Install::kRefuses, Uninstall::kRefuses,
     [](const Survey&) {
       return "conflict: " + avrdude() + " and " + original() + " are one file through a symbolic link";
     },
     [](const Survey&) {
       return avrdude() + " and " + original() +
              " are one file, one name a symbolic link to the other; make them two files, or remove the link, first";
     }},
    {State::kNoOriginal, Install::kRefuses, Uninstall::kRefuses,
     [](const Survey&) {
       return "broken: " + original() + " is a shim, and the real AVRDUDE is missing: reinstall the IDE's AVRDUDE " +
              "tool, or put the real AVRDUDE back as " + original();
     },
     [](const Survey&) {
       return original() +
              " is a shim, not the real AVRDUDE, which is missing: reinstall the IDE's AVRDUDE tool, or put the real "
              "AVRDUDE back there as " +
              original() + ", then run this again";
     }},
    {State::kDangling, Install::kRefuses, Uninstall::kRefuses,
     [](const Survey& s) {
       return "broken: " + s.dangling + " is a symbolic link to " + escaped(s.link) + ", which is missing";
     },
     [](const Survey& s) {
       return s.dangling + " is a symbolic link to " + escaped(s.link) +
              ", which is missing: reinstall the IDE's AVRDUDE tool, or mend the link, then run this again";
     }},
};

const Row& row(State state) {
  for (const Row& r : kRows)
    if (r.state == state) return r;
  return kRows[0];
}

// What to do instead in a folder of a Debian package's: where the package
// upload-shim has put the shim, the uploader goes beside it by hand; where
// Debian's AVRDUDE is alone, that package is built and installed.
std::string package_way(const Survey& s, const fs::path& dir) {
  if (packaged_shim(s))
    return s.uploader ? "the package keeps the shim there; to take it out: sudo apt-get remove upload-shim"
                      : "the package keeps the shim there; to put the uploader beside it: " + uploader_step(dir) +
                            "; to take the shim out: sudo apt-get remove upload-shim";
  return "there the Debian package upload-shim is the way: build it from the source (dpkg-buildpackage -us -uc -b) "
         "and install it (sudo apt-get install ../upload-shim_*.deb)";
}

// The names a stopped run left, and what clears them.
std::string stopped_run(const Survey& s) {
  std::string left;
  for (const std::string& name : s.leftovers) left += (left.empty() ? "" : ", ") + escaped(name);
  return "a run of upload-shim-setup was stopped here and left " + left + ": install or uninstall finishes it";
}

}  // namespace

std::string uploader_step(const fs::path& dir) {
  return command(
      {"sudo", "install", "-m", "755", "FILE", fs::absolute(dir / program_file(UPLOAD_SHIM_UPLOADER)).u8string()});
}

Meaning meaning(const Survey& s, const fs::path& dir) {
  static_assert(std::size(kRows) == static_cast<size_t>(State::kDangling) + 1, "a row for every state");
  const Row& r = row(s.state);
  Meaning m;
  m.listing = r.listing(s);
  // (An interrupted folder's own line says so already.)
  if (!s.leftovers.empty() && s.state != State::kInterrupted) m.listing += "; " + stopped_run(s);
  m.listing += (s.uploader ? "; " : "; no ") + program_file(UPLOAD_SHIM_UPLOADER) + (s.uploader ? " there" : "");
  if (s.uploader && !s.uploader_runs) m.listing += ", but without its run bit";
  if (!s.owner.empty()) m.listing += "; belongs to a Debian package (" + escaped(s.owner) + ")";
  if (!s.managed.empty()) m.listing += "; not changed: " + s.managed;

  if (!s.managed.empty())
    m.refusal = s.managed;
  else if (!s.owner.empty())
    m.refusal = avrdude() + " there belongs to a Debian package (" + escaped(s.owner) + "); " + package_way(s, dir);
  else if (r.refusal != nullptr)
    m.refusal = r.refusal(s);
  m.install = m.refusal ? Install::kRefuses : r.install;
  m.uninstall = m.refusal ? Uninstall::kRefuses : r.uninstall;

  m.bare_install = s.state != State::kEmpty;
  m.bare_uninstall = m.uninstall != Uninstall::kRefuses && m.uninstall != Uninstall::kNothing;
  m.install_hint = m.install != Install::kRefuses && m.install != Install::kAlready;
  if (m.uninstall == Uninstall::kPutsBack || m.uninstall == Uninstall::kRemovesCopy)
    m.uninstall_hint = "To take the shim out again";
  else if (m.uninstall == Uninstall::kClears)
    m.uninstall_hint = "To clear what upload-shim-setup left behind";
  if (s.uploader && !s.uploader_runs) {
    // A root-owned folder's file (the package's /usr/bin) is root's to mend.
    const std::string file = fs::absolute(dir / program_file(UPLOAD_SHIM_UPLOADER)).u8string();
    m.advice = "The vellumbit board's uploader there cannot be run; to give it its run bit: " +
               command(packaged_shim(s) ? std::vector<std::string>{"sudo", "chmod", "a+x", file}
                                        : std::vector<std::string>{"chmod", "a+x", file});
  }
  // The package's folder is the package's: the uploader goes there by hand.
  if (packaged_shim(s) && !s.uploader)
    m.advice = "To give the vellumbit board its uploader beside the package's shim: " + uploader_step(dir);
  return m;
}
