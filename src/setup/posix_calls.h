// What the Linux and macOS sources share: a failed call as the exception
// the rest of the program catches, a link read through a descriptor, and a
// path walked name by name.
#pragma once

#include <unistd.h>

#include <algorithm>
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

// A path taken name by name from /, as the kernel takes it: "." is passed
// over, ".." is handed on for the walker to go up, and where the walker
// finds a link, the link's names come next, to be taken from / where the
// target is absolute. Both walks that must see every link on the way, the
// plain one and root's, go through it.
class NameWalk {
 public:
  // what says what failed, should the path hold too many links.
  NameWalk(const fs::path& path, const char* what) : path_(path), what_(what) { push(fs::absolute(path).string()); }
  // The next name, or false at the path's end.
  bool next(std::string& name) {
    while (!pending_.empty()) {
      name = pending_.back();
      pending_.pop_back();
      if (name != ".") return true;
    }
    return false;
  }
  // Whether the name last given was the path's last.
  bool at_end() const { return pending_.empty(); }
  // Goes on through the link's target; true where it is absolute, taken
  // from /. Past 40 links, as the kernel, it fails with ELOOP.
  bool follow(const std::string& target) {
    if (++links_ > 40) fail(what_, path_, ELOOP);
    push(target);
    return !target.empty() && target[0] == '/';
  }

 private:
  // The names last first, as they are taken from the back.
  void push(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = std::min(path.find('/', start), path.size());
      if (end > start) names.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending_.insert(pending_.end(), names.rbegin(), names.rend());
  }

  fs::path path_;
  const char* what_;
  std::vector<std::string> pending_;
  int links_ = 0;
};
