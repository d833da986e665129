// What the setup program needs from the platform it runs on. One source per
// platform implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// What a program file's name ends in: "" or ".exe".
extern const char* const kExe;
// What a user is told to do when a folder may not be changed.
extern const char* const kPermissionHint;

// This program's own file.
fs::path own_path();

// An environment variable as a path; nothing when it is unset or empty.
std::optional<fs::path> env_path(const char* name);

// What separates the folders of PATH.
extern const fs::path::value_type kPathListSeparator;

// The Debian packages that own the file, as dpkg lists them ("avrdude", or
// "avrdude, upload-shim" for a diverted file); empty when none does or
// there is no dpkg.
std::string debian_owner(const fs::path& file);

// Gives a program file the modes a program has (rwxr-xr-x where there are
// modes).
void make_runnable(const fs::path& file);

// A path as the user is shown it.
std::string shown(const fs::path& path);

// Puts the file's contents on the disk before it is renamed into place.
void sync_file(const fs::path& file);

// Renames, failing with file_exists when the new name is taken.
void rename_no_replace(const fs::path& from, const fs::path& to);

// Whether a failed hard link says that the file system has none (FAT,
// exFAT, a link across file systems), so that a copy must do.
bool no_hard_links(const std::error_code& error);

// Whether an error says that the file system may not be written at all.
bool read_only_file_system(const std::error_code& error);

// Gives a file that this program wrote the owner and group of the file it
// stands beside, as "install -o" would: a run as root in a user's folder
// leaves the user's files there.
void give_owner_of(const fs::path& file, const fs::path& like);

// Only one run at a time changes a folder: held while it lives, leaving
// nothing behind in the folder.
class FolderLock {
 public:
  // Waits up to the given seconds for another run to finish; locked()
  // says whether it did.
  FolderLock(const fs::path& dir, int wait_s);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  bool locked() const { return locked_; }

 private:
  bool locked_ = false;
  intptr_t handle_ = -1;
};
