// One AVRDUDE folder: what is in it, and putting the shim in front of its
// AVRDUDE or taking it out again. Every change is built beside the files it
// replaces and switched in with one rename, so that whenever this program
// stops, the folder still has an avrdude that runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dir.h"

namespace fs = std::filesystem;

// What one command did to one folder.
struct Outcome {
  enum Kind { kChanged, kUnchanged, kRefused } kind;
  std::string text;          // a line for the user: what was done, or why not
  bool no_uploader = false;  // set up, but without the uploader the board road needs
};

enum class State {
  kEmpty,        // neither avrdude nor avrdude_original
  kPlain,        // AVRDUDE alone: not set up
  kLeftBehind,   // AVRDUDE alone, with the record of an uploader that a setup run put there
  kSetUp,        // this shim in front of AVRDUDE
  kOtherShim,    // an older or other shim in front of AVRDUDE
  kBroken,       // the shim without avrdude_original
  kConflict,     // avrdude and avrdude_original, and avrdude is not the shim
  kInterrupted,  // AVRDUDE under both names: a setup run stopped halfway
  kMovedAside,   // avrdude_original without avrdude
  kLinked,       // one name a symbolic link to the other: one file, not two
  kNoOriginal,   // avrdude_original is a shim: the real AVRDUDE is gone
  kDangling,     // avrdude, or avrdude_original, is a symbolic link to nothing
};

struct Survey {
  State state = State::kEmpty;
  bool uploader = false;      // micronucleus is there
  bool record = false;        // the setup program's record is there
  bool copying = false;       // the mark of a copy of AVRDUDE that a run began
  bool same_version = false;  // another shim: this version, of another build
  std::string version;        // the version a shim there bears
  std::string owner;          // the Debian packages that own avrdude, as dpkg lists them
  std::string managed;        // why another program keeps the folder, if one does
  std::string dangling;       // which name is a link to nothing
  std::string link;           // where it leads
};

// The shim that this program installs, as bytes.
struct Shim {
  std::string bytes;
};

// An uploader to put beside the shim: its bytes, read before any folder is
// touched, and where they came from.
struct Uploader {
  fs::path from;
  std::string bytes;
};

// Whether the folder's shim is the one the Debian package upload-shim put
// there.
bool packaged_shim(const Survey& survey);

// The version that a shim's bytes bear after its mark; empty for none.
std::string shim_version(const std::string& bytes);

// Whether a program is a shim, of any version.
bool is_shim(const std::string& bytes);
Survey survey(const Dir& dir, const Shim& shim);
// Why a survey failed, for the user: which file, and what is wrong with it.
std::string unreadable(const fs::filesystem_error& error);
// Why a folder cannot be opened, for the user.
std::string unopenable(const fs::filesystem_error& error);

// How long a run waits for another one in the same folder.
constexpr int kLockWaitS = 30;

// Each takes the folder's lock, waiting up to lock_wait_s for another run,
// looks at it again, and changes it only through the one opening.
Outcome install(Dir& dir, const Shim& shim, const std::optional<Uploader>& uploader, int lock_wait_s = kLockWaitS);
Outcome uninstall(Dir& dir, const Shim& shim, int lock_wait_s = kLockWaitS);
