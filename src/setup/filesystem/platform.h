// What the setup program needs from the platform it runs on. One source per
// platform implements it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// What a program file's name ends in: "" or ".exe".
extern const char* const kExe;

// A program's file name: name, with kExe.
inline std::string program_file(const char* name) { return name + std::string(kExe); }
// What a user is told to do when a folder may not be changed.
extern const char* const kPermissionHint;

// This program's own file.
fs::path own_path();

// An environment variable as a path; nothing when it is unset or empty.
std::optional<fs::path> env_path(const char* name);

// What separates the folders of PATH.
extern const fs::path::value_type kPathListSeparator;

// Whether a failed hard link says that the file system has none (FAT,
// exFAT, a link across file systems), so that a copy must do.
bool no_hard_links(const std::error_code& error);

// Whether an error says that the file system may not be written at all.
bool read_only_file_system(const std::error_code& error);

// Whether this program has a console of its own, which closes as it ends: on
// Windows, started by a double click in Explorer. Never elsewhere.
bool console_of_its_own();
