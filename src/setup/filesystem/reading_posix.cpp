// Files read by their path on Linux and macOS.

#include <fcntl.h>
#ifdef __APPLE__
#include <sys/param.h>  // MAXPATHLEN, which F_GETPATH fills
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "posix_calls.h"
#include "reading.h"

namespace {

// All that is left to read, up to the largest file this program takes:
// what says it is small may still bring more (a file of /proc). Where most
// is less, nothing once there is more than most. Room is made at once for
// the size the file says it has.
std::string read_all(int fd, const fs::path& path, uintmax_t most) {
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<size_t>(std::min(static_cast<uintmax_t>(st.st_size), most)));
  char buffer[65536];
  for (;;) {
    const size_t wanted = static_cast<size_t>(std::min<uintmax_t>(sizeof buffer, most + 1 - bytes.size()));
    const ssize_t got = ::read(fd, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read", path);
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(got) > kLargestFile) fail("will not read", path, EFBIG);
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > most) return {};
  }
}

#ifdef __APPLE__
#ifndef O_NOFOLLOW_ANY
#define O_NOFOLLOW_ANY 0x20000000  // macOS 11.0 and later
#endif

// The path of what a directory descriptor (or the working directory) is.
std::string directory_path(int at, const fs::path& path) {
  char dir[MAXPATHLEN];
  if (at == AT_FDCWD ? getcwd(dir, sizeof dir) == nullptr : fcntl(at, F_GETPATH, dir) != 0) fail("cannot read", path);
  return dir;
}
#endif

// Whether a path's open failed because it leads nowhere: a name on the way
// is missing, or is a file where a folder would have to be.
bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

// A regular file's bytes, through a link, never opening anything else: a
// device's open alone can reset a board or a machine. Nothing when the name
// leads nowhere.
//
// Linux: the name is opened with O_PATH, which follows links but opens
// nothing (no device's open runs), and only a regular file found so is
// opened for reading, through /proc/self/fd: that very inode, whatever the
// name leads to by then. macOS has no O_PATH: every link on the way is
// followed here, by name, and the path that has no link left is opened
// with O_NOFOLLOW_ANY, which fails should a link stand anywhere in it by
// then; a FIFO put there meanwhile is opened without waiting, and refused.
std::optional<std::string> read_regular_at(int at, const char* name, const fs::path& path, uintmax_t most) {
#ifdef __APPLE__
  std::string whole = name;
  if (whole.empty() || whole[0] != '/') whole = directory_path(at, path) + "/" + whole;
  std::string real;
  try {
    real = without_links(whole).string();
  } catch (const fs::filesystem_error& error) {
    if (leads_nowhere(error.code().value())) return std::nullopt;
    fail("cannot read", path, error.code().value());
  }
  struct stat seen {};
  if (lstat(real.c_str(), &seen) != 0) {
    if (leads_nowhere(errno)) return std::nullopt;
    fail("cannot read", path);
  }
#else
  const Fd found(openat(at, name, O_PATH | O_CLOEXEC));
  if (found.fd < 0) {
    if (leads_nowhere(errno)) return std::nullopt;
    fail("cannot read", path);
  }
  struct stat seen {};
  if (fstat(found.fd, &seen) != 0) fail("cannot read", path);
#endif
  if (!S_ISREG(seen.st_mode)) fail("not a regular file", path, S_ISDIR(seen.st_mode) ? EISDIR : EINVAL);
  if (static_cast<uintmax_t>(seen.st_size) > kLargestFile) fail("will not read", path, EFBIG);
  if (static_cast<uintmax_t>(seen.st_size) > most) return std::string();
#ifdef __APPLE__
  const Fd in(open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW_ANY));
#else
  // Without waiting: a lease another program holds on it answers at once.
  const std::string reopened = "/proc/self/fd/" + std::to_string(found.fd);
  const Fd in(open(reopened.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
#endif
  // (Without /proc, no such file: not to be taken for the name's.)
  if (in.fd < 0 && errno == EWOULDBLOCK) fail("is held by another program", path, EBUSY);
  if (in.fd < 0) fail("cannot read", path, errno == ENOENT ? ENOSYS : errno);
  struct stat st {};
  if (fstat(in.fd, &st) != 0) fail("cannot read", path);
  if (!S_ISREG(st.st_mode) || !same_file(st, seen)) fail("was replaced while it was read", path, EAGAIN);
  return read_all(in.fd, path, most);
}

std::string read_open_file(int fd, const fs::path& path, uintmax_t most) { return read_all(fd, path, most); }

fs::path without_links(const fs::path& path) {
  PathSteps steps(path, "cannot read");
  walk_path(path, "cannot read", steps);
  return steps.real();
}

std::optional<std::string> read_regular_file(const fs::path& path, uintmax_t most) {
  return read_regular_at(AT_FDCWD, path.c_str(), path, most);
}
