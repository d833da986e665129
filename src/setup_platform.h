// What the setup program needs from the platform it runs on. One source per
// platform implements it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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
