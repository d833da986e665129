// The one way in which this program reaches the file system by a path.
// main decides once whom the run is for and makes the one Gate; everything
// that reads, resolves, lists or opens a path is handed it. As root, each
// of those goes down root's walk from /, which takes only what no other
// user can change (a user's folder is for its user, and root is told so);
// as a user, the user's own reads. Starting a program is dpkg's alone, by
// its whole path with a fixed environment.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dir.h"
#include "trust.h"

namespace fs = std::filesystem;

// What the gate reached at a path, in one answer: the thing found; nothing
// there; something on the way that another user could change (and so root
// does not take), with what that is; or what the system said where the
// path could not be reached.
template <typename T>
struct Reached {
  enum class Is { kFound, kMissing, kUntrusted, kFailed };
  Is is = Is::kMissing;
  T value{};                                  // what was found
  Untrusted untrusted;                        // kUntrusted: what another user could change
  std::optional<fs::filesystem_error> error;  // kMissing and kFailed: what the system said
  bool found() const { return is == Is::kFound; }
};

class Gate {
 public:
  explicit Gate(bool as_root) : as_root_(as_root) {}

  bool as_root() const { return as_root_; }

  // The folder opened, for its names to be looked at and changed through
  // that one opening. Missing where the path or a folder on the way is not
  // there, or is no folder; failed where Dir cannot open it.
  Reached<std::unique_ptr<Dir>> folder(const fs::path& path) const;
  // A folder opened only to be looked into; nothing where it cannot be, or
  // root may not take it.
  std::unique_ptr<Dir> folder_or_none(const fs::path& path) const;

  // A regular file's bytes, its links followed; failed where
  // read_regular_file throws.
  Reached<std::string> read(const fs::path& path) const;

  // What this program keeps for the run's user (the record of folders
  // named), and the folder it lies in: reached only down the safe walk,
  // which takes what this user or root made in places only they can
  // change, for a user's run too. Another user's file there would choose
  // what this user's run changes.
  Reached<std::string> read_own(const fs::path& path) const;
  Reached<std::unique_ptr<Dir>> own_folder(const fs::path& path) const;

  // A file that lies beside this program: as far to be trusted as the
  // program itself, which whoever can change it already chooses.
  static Reached<std::string> read_beside_program(const fs::path& path);

  // The regular file a path leads to, every link followed; failed where
  // the way cannot be made out. As a user, untrusted where another user's
  // link is on the way (who may aim it anywhere).
  Reached<fs::path> file_path(const fs::path& path) const;

  // Whether a program named by its whole path (a loader, an interpreter)
  // is there and may be run.
  bool may_run(const std::string& program) const;

  // Who owns a path (a link at its end itself, or what it leads to);
  // nothing when it cannot be looked at.
  std::optional<unsigned> owner(const fs::path& path, Dir::As as = Dir::As::kItself) const;
  // The first link on the way to a path that is another user's than this
  // one's or root's, as another_users_link tells.
  std::optional<Untrusted> another_users_link(const fs::path& path) const;

  // The Debian packages that own a file, as dpkg lists them; empty when
  // none does or there is no dpkg.
  std::string packages_owning(const fs::path& file) const;
  // The same for the name in an opened folder: a file that dpkg unpacked
  // under that name into this very folder, by whatever path dpkg knows the
  // folder (a link to it, a bind mount of it). dpkg is asked once a run,
  // however many folders follow.
  std::string packages_owning(const Dir& folder, const std::string& name) const;

 private:
  // A folder that dpkg unpacked a file of the name into, as the system
  // knows it.
  struct PackageFolder {
    Dir::Identity folder;
    std::string packages;
  };
  const std::vector<PackageFolder>& package_folders(const std::string& name) const;

  bool as_root_;
  mutable std::map<std::string, std::vector<PackageFolder>> package_folders_;
};
