// What the setup program needs from the platform it runs on. One source per
// platform implements it.
#pragma once

#include <filesystem>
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

// Text as the user is shown it on a terminal: control characters and bytes
// that are no UTF-8 written as escapes (\n, \033), as ls -b writes them,
// so that no name can rewrite what the terminal shows; a backslash doubled.
std::string escaped(const std::string& text);

// A path as the user is shown it, escaped.
std::string shown(const fs::path& path);

// Whether a failed hard link says that the file system has none (FAT,
// exFAT, a link across file systems), so that a copy must do.
bool no_hard_links(const std::error_code& error);

// Whether an error says that the file system may not be written at all.
bool read_only_file_system(const std::error_code& error);

// On Linux, where udev runs and no rule opens the vellumbit board's USB
// device to its user, one line saying so and how to put the rule in place;
// empty elsewhere.
std::string missing_usb_rule();

// Whether this program has a console of its own, which closes as it ends: on
// Windows, started by a double click in Explorer. Never elsewhere.
bool console_of_its_own();
