// What the Linux and macOS sources share: a failed call as the exception
// the rest of the program catches, and a link read through a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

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
