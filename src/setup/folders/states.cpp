#include "states.h"

#include <iterator>

#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "folder_names.h"

namespace {

std::string avrdude() { return program_file("avrdude"); }
std::string original() { return program_file(UPLOAD_SHIM_ORIGINAL); }

// The names a stopped run left, one after another.
std::string left_names(const Survey& found) {
  std::string left;
  for (const std::string& name : found.leftovers) left += (left.empty() ? "" : ", ") + escaped(name);
  return left;
}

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
     [](const Survey& found) {
       return std::string(found.record
                              ? "AVRDUDE, not set up; a record of upload-shim-setup left behind: uninstall clears it"
                              : "AVRDUDE, not set up");
     },
     nullptr},
    {State::kSetUp, Install::kAlready, Uninstall::kPutsBack,
     [](const Survey& found) {
       return packaged_shim(found)
                  ? "set up: the Debian package's shim, version " + escaped(found.version) + ", in front of AVRDUDE"
                  : std::string("set up: this shim in front of AVRDUDE");
     },
     nullptr},
    {State::kOtherShim, Install::kUpdates, Uninstall::kPutsBack,
     [](const Survey& found) {
       // The package's shim is a build of its own: not a fault, and not
       // this program's to replace.
       if (packaged_shim(found))
         return "set up: the Debian package's shim, version " + escaped(found.version) + ", in front of AVRDUDE";
       std::string text = found.same_version ? "set up with this version's shim from another build"
                                             : "set up with an older or other shim";
       // (Where a package keeps it, install is not the way.)
       if (found.owner.empty() && found.managed.empty())
         text += found.same_version ? ": install puts this one in its place" : ": install updates it";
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
     [](const Survey& found) {
       const std::string left = left_names(found);
       return "interrupted: a setup run stopped halfway" + (left.empty() ? "" : " and left " + left) +
              "; install or uninstall finishes it";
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
     [](const Survey& found) {
       return "broken: " + found.dangling + " is a symbolic link to " + escaped(found.link) + ", which is missing";
     },
     [](const Survey& found) {
       return found.dangling + " is a symbolic link to " + escaped(found.link) +
              ", which is missing: reinstall the IDE's AVRDUDE tool, or mend the link, then run this again";
     }},
};

const Row& row(State state) {
  for (const Row& each : kRows)
    if (each.state == state) return each;
  return kRows[0];
}

// What to do instead in a folder of a Debian package's: where the package
// upload-shim has put the shim, the uploader goes beside it by hand; where
// Debian's AVRDUDE is alone, that package is built and installed.
std::string package_way(const Survey& found, const fs::path& dir) {
  if (packaged_shim(found))
    return found.uploader ? "the package keeps the shim there; to take it out: sudo apt-get remove upload-shim"
                          : "the package keeps the shim there; to put the uploader beside it: " + uploader_step(dir) +
                                "; to take the shim out: sudo apt-get remove upload-shim";
  return "there the Debian package upload-shim is the way: build it from the source (dpkg-buildpackage -us -uc -b) "
         "and install it (sudo apt-get install ../upload-shim_*.deb)";
}

// The names a stopped run left, and what clears them: in a folder that the
// commands refuse, only once the rest is mended.
std::string stopped_run(const Survey& found, bool refused) {
  return "a run of upload-shim-setup was stopped here and left " + left_names(found) +
         (refused ? ", which install or uninstall clears once the rest is mended"
                  : ": install or uninstall finishes it");
}

}  // namespace

std::string uploader_step(const fs::path& dir) {
  return command(
      {"sudo", "install", "-m", "755", "FILE", fs::absolute(dir / program_file(UPLOAD_SHIM_UPLOADER)).u8string()});
}

Meaning meaning(const Survey& found, const fs::path& dir) {
  static_assert(std::size(kRows) == static_cast<size_t>(State::kDangling) + 1, "a row for every state");
  const Row& its = row(found.state);
  Meaning meant;
  if (!found.managed.empty())
    meant.refusal = found.managed;
  else if (!found.owner.empty())
    meant.refusal =
        avrdude() + " there belongs to a Debian package (" + escaped(found.owner) + "); " + package_way(found, dir);
  else if (its.refusal != nullptr)
    meant.refusal = its.refusal(found);

  meant.listing = its.listing(found);
  // (An interrupted folder's own line names them.)
  if (!found.leftovers.empty() && found.state != State::kInterrupted)
    meant.listing += "; " + stopped_run(found, meant.refusal.has_value());
  meant.listing +=
      (found.uploader ? "; " : "; no ") + program_file(UPLOAD_SHIM_UPLOADER) + (found.uploader ? " there" : "");
  if (found.uploader && !found.uploader_runs) meant.listing += ", but without its run bit";
  if (!found.owner.empty()) meant.listing += "; belongs to a Debian package (" + escaped(found.owner) + ")";
  if (!found.managed.empty()) meant.listing += "; not changed: " + found.managed;

  meant.install = meant.refusal ? Install::kRefuses : its.install;
  meant.uninstall = meant.refusal ? Uninstall::kRefuses : its.uninstall;

  meant.bare_install = found.state != State::kEmpty;
  meant.bare_uninstall = meant.uninstall != Uninstall::kRefuses && meant.uninstall != Uninstall::kNothing;
  meant.install_hint = meant.install != Install::kRefuses && meant.install != Install::kAlready;
  if (meant.uninstall == Uninstall::kPutsBack || meant.uninstall == Uninstall::kRemovesCopy)
    meant.uninstall_hint = "To take the shim out again";
  else if (meant.uninstall == Uninstall::kClears)
    meant.uninstall_hint = "To clear what upload-shim-setup left behind";
  if (found.uploader && !found.uploader_runs) {
    // A root-owned folder's file (the package's /usr/bin) is root's to mend.
    const std::string file = fs::absolute(dir / program_file(UPLOAD_SHIM_UPLOADER)).u8string();
    meant.advice = "The vellumbit board's uploader there cannot be run; to give it its run bit: " +
                   command(packaged_shim(found) ? std::vector<std::string>{"sudo", "chmod", "a+x", file}
                                                : std::vector<std::string>{"chmod", "a+x", file});
  }
  // The package's folder is the package's: the uploader goes there by hand.
  if (packaged_shim(found) && !found.uploader)
    meant.advice = "To give the vellumbit board its uploader beside the package's shim: " + uploader_step(dir);
  return meant;
}
