// What the Linux and macOS sources share: a failed call as the exception
// the rest of the program catches, a link read through a descriptor, and
// the one walk of a path name by name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const char* what, const fs::path& path, int error = errno) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes a descriptor however the block is left.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Whether two looks saw one file: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// A path's names as the kernel takes them from /: "." is passed over, ".."
// is handed on for the walk to go up, and where the walk finds a link, the
// link's names come next, taken from / where the target is absolute.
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

// Where a walk ended: at a folder, at a file (any name that is no folder),
// or stopped by its policy on the way.
enum class WalkEnd { kFolder, kFile, kStopped };

// The one walk of a path, name by name from / and every link followed, for
// every walk that must see each name on the way: the plain one, root's, and
// the one that asks whether a user may pass. Where the walk stands and what
// it makes of each name is its policy's:
//   bool look(name, struct stat&)  the name where the walk stands, a link
//                                  as itself; false stops the walk
//   std::string target(name)       what a link there holds
//   void up(), void to_root()      to the folder above, or to /
//   bool down(name, stat)          into a folder; false stops the walk
//   bool last(name, stat)          the path's last name, no folder; false stops
// Fails as what with ENOTDIR where a name that is no folder has more after
// it, and with ELOOP past 40 links.
template <class Policy>
WalkEnd walk_path(const fs::path& path, const char* what, Policy& policy) {
  NameWalk names(path, what);
  for (std::string name; names.next(name);) {
    if (name == "..") {
      policy.up();
      continue;
    }
    struct stat st {};
    if (!policy.look(name, st)) return WalkEnd::kStopped;
    if (S_ISLNK(st.st_mode)) {
      if (names.follow(policy.target(name))) policy.to_root();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!policy.down(name, st)) return WalkEnd::kStopped;
      continue;
    }
    if (!names.at_end()) fail(what, path, ENOTDIR);
    return policy.last(name, st) ? WalkEnd::kFile : WalkEnd::kStopped;
  }
  return WalkEnd::kFolder;
}

// A walk that stands on a path, looked at by name with these rights: the
// plain walk's policy, which others build on.
class PathSteps {
 public:
  // The path come to, with no link in it.
  fs::path real() const { return real_.empty() ? fs::path("/") : fs::path(real_); }
  // what names the failure where a name cannot be looked at, for path.
  PathSteps(fs::path path, const char* what) : path_(std::move(path)), what_(what) {}

  bool look(const std::string& name, struct stat& st) {
    if (lstat(next(name).c_str(), &st) != 0) fail(what_, path_, errno);
    return true;
  }
  std::string target(const std::string& name) {
    const std::string link = next(name);
    return link_target_at(AT_FDCWD, link.c_str(), link);
  }
  void up() { real_.resize(real_.rfind('/') == std::string::npos ? 0 : real_.rfind('/')); }
  void to_root() { real_.clear(); }
  bool down(const std::string& name, const struct stat& /*st*/) {
    real_ = next(name);
    return true;
  }
  bool last(const std::string& name, const struct stat& /*st*/) {
    real_ = next(name);
    return true;
  }

 protected:
  std::string next(const std::string& name) const { return real_ + "/" + name; }

 private:
  fs::path path_;
  const char* what_;
  std::string real_;  // empty for /
};
