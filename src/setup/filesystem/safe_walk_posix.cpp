// The safe walk on Linux and macOS alike: every step is opened relative to
// the one before, without following a link, and looked at through its open
// descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "posix_calls.h"
#include "safe_walk.h"

namespace {

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether root or this run's user owns what was looked at: what the walk
// takes. (As root, that is root alone.)
bool trusted_owner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Opened through the directory, not following a link, and checked to be
// what was looked at.
int open_seen(int at, const std::string& name, int flags, const struct stat& seen, const fs::path& path) {
  const int fd = openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !same_file(st, seen) || !trusted_owner(st)) {
    close(fd);
    fail("was replaced while it was looked at", path, EAGAIN);
  }
  return fd;
}

// What the safe walk is to end at.
enum class Want { kFolder, kFile };

// The safe walk's policy: the open directories of the walk, / first,
// each with its path, and what it found that someone else could change.
class SafeSteps {
 public:
  SafeSteps(int root, fs::path path, Want want, Untrusted& untrusted)
      : path_(std::move(path)), want_(want), untrusted_(untrusted) {
    steps_.emplace_back(root, "/");
  }
  SafeSteps(const SafeSteps&) = delete;
  SafeSteps& operator=(const SafeSteps&) = delete;
  ~SafeSteps() {
    for (const auto& step : steps_) close(step.first);
    if (file_ >= 0) close(file_);
  }

  bool look(const std::string& name, struct stat& st) {
    if (fstatat(top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A file that is missing where others may add names is one that they
      // could put there: as much theirs as one they made.
      const int error = errno;
      struct stat dir {};
      if (error == ENOENT && want_ == Want::kFile && fstat(top(), &dir) == 0 && others_may_write(dir))
        return stop(where(), Untrusted::By::kOthers, Untrusted::Is::kOther, 0);
      fail("cannot open", path_, error);
    }
    if (!trusted_owner(st))
      return stop(where() / name, Untrusted::By::kUser,
                  S_ISLNK(st.st_mode) ? Untrusted::Is::kLink : Untrusted::Is::kOther, st.st_uid);
    return true;
  }
  std::string target(const std::string& name) const { return link_target_at(top(), name.c_str(), where() / name); }
  void up() {
    if (steps_.size() == 1) return;
    close(steps_.back().first);
    steps_.pop_back();
  }
  void to_root() {
    while (steps_.size() > 1) up();
  }
  bool down(const std::string& name, const struct stat& st) {
    const fs::path here = where() / name;
    // A sticky directory keeps its owners' names theirs, whoever may add others.
    if (others_may_write(st) && (st.st_mode & S_ISVTX) == 0)
      return stop(here, Untrusted::By::kOthers, Untrusted::Is::kOther, 0);
    steps_.emplace_back(open_seen(top(), name, O_RDONLY | O_DIRECTORY, st, here), here);
    return true;
  }
  bool last(const std::string& name, const struct stat& st) {
    const fs::path here = where() / name;
    if (want_ == Want::kFolder) fail("cannot open", path_, ENOTDIR);
    if (!S_ISREG(st.st_mode)) fail("not a regular file", path_, EINVAL);
    if (others_may_write(st)) return stop(here, Untrusted::By::kOthers, Untrusted::Is::kOther, 0);
    if (static_cast<uintmax_t>(st.st_size) > kLargestFile) fail("will not read", path_, EFBIG);
    file_ = open_seen(top(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY, st, here);
    file_path_ = here;
    return true;
  }

  // Where the walk stands.
  int top() const { return steps_.back().first; }
  const fs::path& where() const { return steps_.back().second; }
  // The file found at the end, with no link in its path.
  const fs::path& file_path() const { return file_path_; }
  // The file found at the end, or else the folder where the walk stands,
  // no longer closed here.
  int take() {
    if (file_ >= 0) return std::exchange(file_, -1);
    const int taken = steps_.back().first;
    steps_.pop_back();
    return taken;
  }
  // Stops the walk where someone else could change what it found.
  bool stop(const fs::path& where, Untrusted::By by, Untrusted::Is is, unsigned uid) {
    untrusted_ = {where, by, is, uid};
    return false;
  }

 private:
  fs::path path_;
  Want want_;
  Untrusted& untrusted_;
  std::vector<std::pair<int, fs::path>> steps_;  // each descriptor with its path
  int file_ = -1;
  fs::path file_path_;
};

// The descriptor of the folder (or the regular file) at the path, or -1
// with untrusted filled in; real, where given, is the file's path with no
// link left in it.
int walk(const fs::path& path, Want want, Untrusted& untrusted, fs::path* real = nullptr) {
  const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) fail("cannot open", "/", errno);
  SafeSteps steps(root, path, want, untrusted);
  struct stat st {};
  if (fstat(root, &st) != 0) fail("cannot open", "/", errno);
  if (!trusted_owner(st) || others_may_write(st)) {
    steps.stop("/", !trusted_owner(st) ? Untrusted::By::kUser : Untrusted::By::kOthers, Untrusted::Is::kOther,
               st.st_uid);
    return -1;
  }
  switch (walk_path(path, "cannot open", steps)) {
    case WalkEnd::kStopped:
      return -1;
    case WalkEnd::kFile:
      if (real != nullptr) *real = steps.file_path();
      return steps.take();
    case WalkEnd::kFolder:
      break;
  }
  if (want == Want::kFile) fail("cannot read", path, EISDIR);
  // The folder itself is changed: no one else may add a name to it.
  if (fstat(steps.top(), &st) != 0) fail("cannot open", path, errno);
  if (others_may_write(st)) {
    steps.stop(steps.where(), Untrusted::By::kOthers, Untrusted::Is::kOther, 0);
    return -1;
  }
  return steps.take();
}

}  // namespace

int open_safe_folder(const fs::path& path, Untrusted& untrusted) { return walk(path, Want::kFolder, untrusted); }

std::optional<fs::path> safe_file_path(const fs::path& path, Untrusted& untrusted) {
  fs::path real;
  int fd = -1;
  try {
    fd = walk(path, Want::kFile, untrusted, &real);
  } catch (const fs::filesystem_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory)
      return std::nullopt;
    throw;
  }
  if (fd < 0) return std::nullopt;
  close(fd);
  return real;
}

std::optional<std::string> read_safe_file(const fs::path& path, Untrusted& untrusted, uintmax_t most) {
  int fd = -1;
  try {
    fd = walk(path, Want::kFile, untrusted);
  } catch (const fs::filesystem_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory)
      return std::nullopt;
    throw;
  }
  if (fd < 0) return std::nullopt;
  try {
    std::string bytes = read_open_file(fd, path, most);
    close(fd);
    return bytes;
  } catch (...) {
    close(fd);
    throw;
  }
}
