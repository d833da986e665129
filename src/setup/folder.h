// One AVRDUDE folder: what is in it, and putting the shim in front of its
// AVRDUDE or taking it out again. Every change is built beside the files it
// replaces and switched in with one rename, so that whenever this program
// stops, the folder still has an avrdude that runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

enum class State {
  kEmpty,        // neither avrdude nor avrdude_original
  kPlain,        // AVRDUDE alone: not set up
  kSetUp,        // this shim in front of AVRDUDE
  kOtherShim,    // an older or other shim in front of AVRDUDE
  kBroken,       // the shim without avrdude_original
  kConflict,     // avrdude and avrdude_original, and avrdude is not the shim
  kInterrupted,  // AVRDUDE under both names: a setup run stopped halfway
  kMovedAside,   // avrdude_original without avrdude
  kLinked,       // one name a symbolic link to the other: one file, not two
  kNoOriginal,   // avrdude_original is a shim: the real AVRDUDE is gone
};

struct Survey {
  State state = State::kEmpty;
  bool uploader = false;  // micronucleus is there
  bool record = false;    // the setup program's record is there
  std::string owner;      // the Debian packages that own avrdude, as dpkg lists them
  std::string managed;    // why another program keeps the folder, if one does
};

// The shim that this program installs, as bytes.
struct Shim {
  std::string bytes;
};

// Whether a program is a shim, of any version.
bool is_shim(const std::string& bytes);
Survey survey(const fs::path& dir, const Shim& shim);
// Why a survey failed, for the user: which file, and what is wrong with it.
std::string unreadable(const fs::filesystem_error& error);
// What the state is called in the listing.
std::string describe(const Survey& survey);

// What one command did to one folder.
struct Outcome {
  enum Kind { kChanged, kUnchanged, kRefused } kind;
  std::string text;  // a line for the user: what was done, or why not
};

Outcome install(const fs::path& dir, const Shim& shim, const std::optional<fs::path>& uploader);
Outcome uninstall(const fs::path& dir, const Shim& shim);
