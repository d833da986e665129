// What the setup program needs from the platform it runs on. One source per
// platform implements it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

class Dir;

// What one command did to one folder.
struct Outcome {
  enum Kind { kChanged, kUnchanged, kRefused } kind;
  std::string text;          // a line for the user: what was done, or why not
  bool no_uploader = false;  // set up, but without the uploader the board road needs
};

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

// A path as the user is shown it.
std::string shown(const fs::path& path);

// Whether a failed hard link says that the file system has none (FAT,
// exFAT, a link across file systems), so that a copy must do.
bool no_hard_links(const std::error_code& error);

// Whether an error says that the file system may not be written at all.
bool read_only_file_system(const std::error_code& error);

// Does the work on a folder with its owner's rights where this program has
// root's and the owner is another user: in a process of its own that gives
// root's rights up for good first, so that the owner can at worst make it
// do what they could have done themselves, and what it writes is theirs.
// Anywhere else the work is done here, as it is. The work must not throw.
Outcome as_owner_of(const Dir& dir, const std::function<Outcome()>& work);

// Whether this program has a console of its own, which closes as it ends: on
// Windows, started by a double click in Explorer. Never elsewhere.
bool console_of_its_own();
