// What one AVRDUDE folder holds: its state, and who keeps it. Both the table
// of states and the changes stand on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/dir.h"
#include "filesystem/gate.h"

namespace fs = std::filesystem;

// The names that this program looks at and makes in a folder.
struct Names {
  std::string avrdude, original, uploader, record, copying, new_avrdude, new_original, new_uploader, new_record;
};
const Names& names();

// What the mark of a copy that a run makes says, whole.
std::string copying_mark();

// Whether a name is there in the folder, whatever it is.
bool present(const Dir& dir, const std::string& name);

enum class State {
  kEmpty,        // neither avrdude nor avrdude_original
  kPlain,        // AVRDUDE alone: not set up
  kLeftBehind,   // AVRDUDE alone, with what a setup run left: its record, or a stopped run's files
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
  bool uploader = false;       // micronucleus is there
  bool uploader_runs = false;  // and this user may run it
  bool record = false;         // the setup program's record is there
  bool copying = false;        // the mark of a copy of AVRDUDE that a run began
  bool same_version = false;   // another shim: this version, of another build
  std::string version;         // the version a shim there bears
  std::string owner;           // the Debian packages that own avrdude, as dpkg lists them
  std::string managed;         // why another program keeps the folder, if one does
  std::string dangling;        // which name is a link to nothing
  std::string link;            // where it leads
  // The names a stopped run left that are no part of the state: its new
  // files that never got their names, and the mark of a copy that vouches
  // for none.
  std::vector<std::string> leftovers;
};

// The shim that this program installs, as bytes.
struct Shim {
  std::string bytes;
};

// Whether the folder's shim is the one the Debian package upload-shim put
// there.
bool packaged_shim(const Survey& survey);

// The version that a shim's bytes bear after its mark; empty for none.
std::string shim_version(const std::string& bytes);

// Whether a program is a shim, of any version. (No file larger than
// kLargestShim is one, so it needs no reading to tell.)
bool is_shim(const std::string& bytes);
// What the folder holds, looked at through its one opening. Who keeps the
// folder (a package, a signed bundle) is asked only where keepers is
// nothing; a second look under the lock takes the first look's answer.
Survey survey(const Gate& gate, const Dir& dir, const Shim& shim, const std::optional<Survey>& keepers = std::nullopt);
// Why a survey failed, for the user: which file, and what is wrong with it.
std::string unreadable(const fs::filesystem_error& error);
// Why a folder is another program's to change, when it is: a signed
// application bundle, or a package manager's tree. Empty otherwise.
std::string managed_by(const Gate& gate, const fs::path& dir);
