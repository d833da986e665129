// The safe walk down from /, which takes each directory, link and file only
// when root or this run's user owns it and no one else may write to it: a
// directory that others may write to passes on the way only when it is
// sticky (as /tmp is), the folder itself never. No one else can then change
// the way to what it opens, so nothing can be swapped under the run. As
// root that is root's walk, which every path of root's run goes down; a
// user's run goes down it to what it keeps for itself (its record). Linux
// and macOS; on Windows an elevated run is the same person, and there is
// no such walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "reading.h"

namespace fs = std::filesystem;

// What another user could change on the way to a path.
struct Untrusted {
  // What can change it: a user who owns it, or the others that its modes
  // let write to it (a group, everyone).
  enum class By { kOthers, kUser };
  // It is a symbolic link, or not.
  enum class Is { kOther, kLink };
  fs::path where;  // the first directory, link or file on the way that someone else can change
  By by = By::kOthers;
  Is is = Is::kOther;
  unsigned uid = 0;  // the user, where by is kUser
};

#ifndef _WIN32
// The folder at the path, opened by the safe walk: its descriptor, or -1
// with untrusted filled in where someone else could change it or the way
// to it. Throws filesystem_error where the walk cannot be made (a name
// that is missing, no folder).
int open_safe_folder(const fs::path& path, Untrusted& untrusted);

// The bytes of a regular file that only root or this user can change,
// found by the same walk; nothing when it is not there, or (untrusted filled in) when someone
// else could change it. Throws, and reads as far as most, as
// read_regular_file does.
std::optional<std::string> read_safe_file(const fs::path& path, Untrusted& untrusted, uintmax_t most = kLargestFile);

// The path of the regular file that path leads to, each link on the way
// followed down the same walk: nothing when it is not there, or (untrusted
// filled in) when someone else could change it or the way to it. Throws
// as read_safe_file does.
std::optional<fs::path> safe_file_path(const fs::path& path, Untrusted& untrusted);
#endif
