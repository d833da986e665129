// What the Linux and macOS sources share: a failed call as the exception
// the rest of the program catches, a link read through a descriptor, and a
// path taken apart name by name.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const char* what, const fs::path& path, int error = errno) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Where the link name in the directory at (or AT_FDCWD) leads; path names
// it in an error.
inline std::string link_target_at(int at, const char* name, const fs::path& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t size = readlinkat(at, name, target.data(), target.size());
    if (size < 0) fail("cannot read", path);
    if (static_cast<size_t>(size) < target.size()) return target.substr(0, static_cast<size_t>(size));
    target.resize(target.size() * 2);
  }
}

// The names of a path, last first, as the walk takes them from the back.
inline void push_names(std::vector<std::string>& pending, const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}
