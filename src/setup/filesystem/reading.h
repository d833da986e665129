// Files read by their path: a regular file's bytes and nothing else (never
// a device, whose open alone can reset a board), and on Linux and macOS a
// path with its links followed. The folder (dir.h) and the safe walk
// (safe_walk.h) read through these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

// The largest file this program reads: more than any AVRDUDE, shim or
// uploader it would take.
constexpr uintmax_t kLargestFile = 64u << 20;
// The largest shim of any version: four times any built. A larger file is
// no shim, and is not read whole to learn so.
constexpr uintmax_t kLargestShim = 4u << 20;

// A regular file's bytes, through a link, never opening anything else (a
// device, a FIFO); nothing when the path leads nowhere (a name on the way
// is missing, or is a file where a folder would have to be). Throws
// filesystem_error when it is no regular file, larger than kLargestFile or
// cannot be read. Where most is less, a file larger than most (and no
// larger than kLargestFile) gives no bytes at all, and is not read: what is
// asked of it needs none. (On Windows it lies beside the folder's other
// reads, in dir_windows.cpp.)
std::optional<std::string> read_regular_file(const fs::path& path, uintmax_t most = kLargestFile);
#ifndef _WIN32
// The same for a name in the directory at (or AT_FDCWD); path names it in
// an error.
std::optional<std::string> read_regular_at(int at, const char* name, const fs::path& path, uintmax_t most);
// What is left to read from an open regular file, as read_regular_file
// reads it; path names it in an error.
std::string read_open_file(int fd, const fs::path& path, uintmax_t most = kLargestFile);
// The path with every symbolic link in it followed here, name by name, as
// the system would follow them, so that no link is left in it; relative
// to the working directory. Throws filesystem_error as lstat fails on the
// way (no_such_file_or_directory for a missing name), and after 40 links.
fs::path without_links(const fs::path& path);
#endif
