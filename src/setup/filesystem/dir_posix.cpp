// The folder on Linux and macOS: one descriptor, and the *at calls on it.
// New names are made with O_EXCL, which refuses any name that stands, a
// link too, and follows none (so O_NOFOLLOW would add nothing); modes and
// owners are set on the open file, never by name.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2 is declared there only
#include <sys/file.h>
#ifdef __APPLE__
#include <sys/param.h>  // MAXPATHLEN, which F_GETPATH fills
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "dir.h"
#include "platform.h"
#include "posix_calls.h"
#include "reading.h"

namespace {

void write_all(int fd, const char* data, size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail("cannot write", path, wrote < 0 ? errno : EIO);
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

// The end of a new file: on the disk, then closed, both checked, since a
// full disk may say so only there.
void finish(Fd& file, const fs::path& path) {
  if (fsync(file.fd) != 0) fail("cannot write", path);
  const int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0 && errno != EINTR) fail("cannot write", path);
}

}  // namespace

Dir::Dir(const fs::path& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) fail("cannot open", path);
}

Dir::Dir(fs::path path, int fd, For run) : path_(std::move(path)), fd_(fd), for_(run) {}

Dir::Kind Dir::kind(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::kNone;
    fail("cannot read", path_ / name);
  }
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return Kind::kOther;
}

bool Dir::runnable(const std::string& name) const {
  return faccessat(fd_, name.c_str(), X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 || errno != EACCES;
}

bool Dir::mine(const std::string& name) const {
  struct stat st {};
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
         S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool Dir::held(const std::string& name) const {
  // Without waiting: what stands there may be a FIFO.
  const int opened = openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (opened < 0) return true;
  struct stat st {};
  const bool unheld = fstat(opened, &st) == 0 && S_ISREG(st.st_mode) && flock(opened, LOCK_EX | LOCK_NB) == 0;
  close(opened);  // which gives back a lock taken to see
  return !unheld;
}

std::optional<unsigned> Dir::keeper(const std::string& name) const {
  struct stat folder {};
  struct stat st {};
  const uid_t self = geteuid();
  if (self == 0 || fstat(fd_, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == self)
    return std::nullopt;
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == self) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

unsigned Dir::owner() const {
  struct stat folder {};
  return fstat(fd_, &folder) == 0 ? static_cast<unsigned>(folder.st_uid) : 0;
}

bool Dir::same(const std::string& a, As a_as, const std::string& b, As b_as) const {
  struct stat first {};
  struct stat second {};
  const auto flags = [](As as) { return as == As::kFollowed ? 0 : AT_SYMLINK_NOFOLLOW; };
  return fstatat(fd_, a.c_str(), &first, flags(a_as)) == 0 && fstatat(fd_, b.c_str(), &second, flags(b_as)) == 0 &&
         same_file(first, second);
}

std::optional<std::string> Dir::read(const std::string& name, uintmax_t most) const {
  // A link of root's may lead where a user writes: it is followed down the
  // walk from /, which takes only what no one else can change.
  if (for_ == For::kRoot && kind(name) == Kind::kLink) {
    Untrusted untrusted;
    auto bytes = read_safe_file(path_ / name, untrusted, most);
    if (!bytes && !untrusted.where.empty()) throw UntrustedLink(path_ / name, link_target(name), untrusted);
    return bytes;
  }
  return read_regular_at(fd_, name.c_str(), path_ / name, most);
}

std::string Dir::link_target(const std::string& name) const { return link_target_at(fd_, name.c_str(), path_ / name); }

void Dir::list(const std::function<bool(const std::string& name, Kind kind)>& each) const {
  // A descriptor of its own: the listing moves the offset it reads from.
  const int own = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) fail("cannot list", path_);
  DIR* listing = fdopendir(own);
  if (listing == nullptr) {
    close(own);
    fail("cannot list", path_);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closes(listing, closedir);
  // cppcheck-suppress readdirCalled ; one thread
  for (const dirent* entry = nullptr; (entry = readdir(listing)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // What the listing says it is, where it says: no look at each name.
    Kind what = Kind::kOther;
    switch (entry->d_type) {
      case DT_REG:
        what = Kind::kFile;
        break;
      case DT_LNK:
        what = Kind::kLink;
        break;
      case DT_DIR:
        what = Kind::kFolder;
        break;
      case DT_UNKNOWN:
        what = kind(name);
        break;
      default:
        break;
    }
    if (what != Kind::kNone && !each(name, what)) return;
  }
}

Dir::Identity Dir::identity() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) fail("cannot read", path_);
  return {static_cast<uintmax_t>(st.st_dev), std::to_string(st.st_ino)};
}

fs::path Dir::real_path() const {
#ifdef __APPLE__
  char real[MAXPATHLEN];
  if (fcntl(fd_, F_GETPATH, real) == 0) return real;
#else
  std::error_code error;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), error);
  // (Linux marks a folder removed since: that is no path to it.)
  if (!error && real.is_absolute() && real.native().find(" (deleted)") == std::string::npos) return real;
#endif
  return path_;
}

void Dir::create(const std::string& name, const std::string& bytes, Content content,
                 const std::string& owner_like) const {
  // Only its maker may read it until it is whole and has its owner.
  Fd out(openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) fail("cannot create", path_ / name);
  write_all(out.fd, bytes.data(), bytes.size(), path_ / name);
  struct stat like {};
  if (geteuid() == 0 && fstatat(fd_, owner_like.c_str(), &like, AT_SYMLINK_NOFOLLOW) == 0 &&
      fchown(out.fd, like.st_uid, like.st_gid) != 0)
    fail("cannot give the owner to", path_ / name);
  if (fchmod(out.fd, content == Content::kProgram ? 0755 : 0644) != 0) fail("cannot set the modes of", path_ / name);
  finish(out, path_ / name);
}

namespace {

// A regular file of the folder at, the name itself (never through a link),
// opened to read without waiting (a lease another program holds answers at
// once) and looked at; -1 where there is no such name. path names it in an
// error.
int open_plain(int at, const std::string& name, const fs::path& path, struct stat& st) {
  const int fd = openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) return -1;
  if (fd < 0 && errno == EWOULDBLOCK) fail("is held by another program", path, EBUSY);
  if (fd < 0) fail("cannot read", path);
  const char* refused = nullptr;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    refused = "cannot read";
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
    error = EINVAL;
  } else if (static_cast<uintmax_t>(st.st_size) > kLargestFile) {
    refused = "will not read";
    error = EFBIG;
  }
  if (refused == nullptr) return fd;
  close(fd);
  fail(refused, path, error);
}

// As much as fills the part, or what is left where that is less.
size_t read_part(int fd, std::vector<char>& part, const fs::path& path) {
  size_t got = 0;
  while (got < part.size()) {
    const ssize_t more = ::read(fd, part.data() + got, part.size() - got);
    if (more < 0 && errno == EINTR) continue;
    if (more < 0) fail("cannot read", path);
    if (more == 0) break;
    got += static_cast<size_t>(more);
  }
  return got;
}

}  // namespace

bool Dir::same_bytes(const std::string& a, const std::string& b) const {
  struct stat seen_a {
  }, seen_b{};
  const Fd first(open_plain(fd_, a, path_ / a, seen_a));
  const Fd second(open_plain(fd_, b, path_ / b, seen_b));
  if (first.fd < 0 || second.fd < 0 || seen_a.st_size != seen_b.st_size) return false;
  // Side by side, a part of each at a time: two large files need not be
  // held whole to tell that they differ, nor to tell that they do not.
  std::vector<char> part_a(size_t{1} << 20), part_b(part_a.size());
  for (uintmax_t compared = 0;;) {
    const size_t got_a = read_part(first.fd, part_a, path_ / a);
    const size_t got_b = read_part(second.fd, part_b, path_ / b);
    if (got_a != got_b || std::memcmp(part_a.data(), part_b.data(), got_a) != 0) return false;
    if (got_a == 0) return true;
    // What said it was small may still bring more (a file of /proc).
    compared += got_a;
    if (compared > kLargestFile) fail("will not read", path_ / a, EFBIG);
  }
}

void Dir::copy(const std::string& from, const std::string& to) const {
  struct stat source {};
  const Fd in(open_plain(fd_, from, path_ / from, source));
  if (in.fd < 0) fail("cannot read", path_ / from, ENOENT);
  // Another user's file, copied by this one, would become this user's.
  const bool root = geteuid() == 0;
  if (!root && source.st_uid != geteuid()) throw NotKeptAsIs(source.st_uid, source.st_gid, NotKeptAsIs::Lost::kOwner);
  Fd out(openat(fd_, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) fail("cannot create", path_ / to);
  const std::string bytes = read_open_file(in.fd, path_ / from);
  write_all(out.fd, bytes.data(), bytes.size(), path_ / to);
  struct stat copied {};
  if (fstat(out.fd, &copied) != 0) fail("cannot read", path_ / to);
  // Root gives the owner; a user gives a group of theirs, and no other.
  if (copied.st_uid != source.st_uid || copied.st_gid != source.st_gid) {
    const uid_t new_owner = root ? source.st_uid : static_cast<uid_t>(-1);
    if (fchown(out.fd, new_owner, source.st_gid) != 0) {
      const int err = errno;
      if (root || err != EPERM) fail("cannot give the owner to", path_ / to, err);
      // Made by this run a moment ago; one that will not go is a leftover
      // that the next run clears.
      const bool removed = unlinkat(fd_, to.c_str(), 0) == 0;
      static_cast<void>(removed);
      throw NotKeptAsIs(source.st_uid, source.st_gid, NotKeptAsIs::Lost::kGroup);
    }
  }
  // The modes once the owner is the file's, so that a setuid or setgid bit
  // stays; then its times, once nothing more is written.
  if (fchmod(out.fd, source.st_mode & 07777) != 0) fail("cannot set the modes of", path_ / to);
#ifdef __APPLE__
  const timespec times[2] = {source.st_atimespec, source.st_mtimespec};
#else
  const timespec times[2] = {source.st_atim, source.st_mtim};
#endif
  if (futimens(out.fd, times) != 0) fail("cannot set the times of", path_ / to);
  finish(out, path_ / to);
}

void Dir::copy_link(const std::string& from, const std::string& to) const {
  const std::string target = link_target(from);
  struct stat source {};
  if (fstatat(fd_, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot read", path_ / from);
  const bool root = geteuid() == 0;
  if (!root && source.st_uid != geteuid()) throw NotKeptAsIs(source.st_uid, source.st_gid, NotKeptAsIs::Lost::kOwner);
  if (symlinkat(target.c_str(), fd_, to.c_str()) != 0) fail("cannot create", path_ / to);
  if (root && fchownat(fd_, to.c_str(), source.st_uid, source.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
    fail("cannot give the owner to", path_ / to);
}

std::error_code Dir::hard_link(const std::string& from, const std::string& to) const {
  // No AT_SYMLINK_FOLLOW: a link is given a second name as itself, as it
  // is on Linux and not on macOS by link().
  if (linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0) return {};
  return {errno, std::generic_category()};
}

void Dir::rename_no_replace(const std::string& from, const std::string& to) const {
#ifdef __APPLE__
  if (renameatx_np(fd_, from.c_str(), fd_, to.c_str(), RENAME_EXCL) == 0) return;
  const bool unasked = errno == ENOTSUP || errno == EINVAL || errno == ENOSYS;
#else
  if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const bool unasked = errno == EINVAL || errno == ENOSYS;
#endif
  int error = errno;
  // A file system that cannot be asked so (FAT, exFAT, SMB on macOS): the
  // folder's lock keeps other runs of this program out between the look and
  // the rename.
  if (unasked) {
    struct stat taken {};
    if (fstatat(fd_, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      error = EEXIST;
    } else if (renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) {
      return;
    } else {
      error = errno;
    }
  }
  throw fs::filesystem_error("cannot rename", path_ / from, path_ / to,
                             std::error_code(error, std::generic_category()));
}

void Dir::rename(const std::string& from, const std::string& to) const {
  if (renameat(fd_, from.c_str(), fd_, to.c_str()) != 0)
    throw fs::filesystem_error("cannot rename", path_ / from, path_ / to,
                               std::error_code(errno, std::generic_category()));
}

void Dir::make_folder(const std::string& name) const {
  if (mkdirat(fd_, name.c_str(), 0700) != 0) fail("cannot create", path_ / name);
}

void Dir::remove(const std::string& name) const {
  if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot remove", path_ / name);
}

bool Dir::still_at_path() const {
  struct stat here {};
  struct stat there {};
  // A path that these rights cannot follow (root's folders above a user's
  // own) leads nowhere else for them either.
  if (stat(path_.c_str(), &there) != 0) return errno == EACCES;
  return fstat(fd_, &here) == 0 && same_file(here, there);
}

namespace {

using Clock = std::chrono::steady_clock;

// A moment waited before a run looks again at a lock that another holds;
// false, without waiting, once the time is up.
bool waited(Clock::time_point until) {
  if (Clock::now() > until) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

// Where root's runs take their locks: a folder of root's alone, so that no
// other user can hold one. It is made when it is missing.
#ifdef __APPLE__
const char* const kRootLocks = "/var/run/upload-shim-setup";
#else
const char* const kRootLocks = "/run/upload-shim-setup";
#endif

// The name of root's lock file of the folder: its device and inode.
std::string roots_lock_name(const struct stat& folder) {
  return std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) + ".lock";
}

// As root, the lock is a file in root's lock folder named by the folder's
// device and inode; locks is that folder, opened, and name the file's.
int roots_lock(int folder, const fs::path& path, int& locks, std::string& name) {
  struct stat st {};
  if (fstat(folder, &st) != 0) fail("cannot lock", path);
  if (locks < 0) {
    if (mkdir(kRootLocks, 0700) != 0 && errno != EEXIST) fail("cannot make", kRootLocks);
    locks = open(kRootLocks, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    if (locks < 0 || fstat(locks, &held) != 0) fail("cannot open", kRootLocks);
    if (held.st_uid != 0 || (held.st_mode & 077) != 0) fail("is not root's alone", kRootLocks, EPERM);
  }
  name = roots_lock_name(st);
  // (No one else may change that folder: the O_NOFOLLOW is a second guard.)
  const int fd = openat(locks, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot lock", fs::path(kRootLocks) / name);
  return fd;
}

// Anyone else locks a file in the folder that only those who may change
// the folder may open: one who may merely read it cannot hold up a run.
// It is there only while a run holds it, and the run that made it gives it
// back to nothing: it is removed by the holder alone, and a run that
// waited for a file already removed makes it anew.
const char* const kLockName = kLockFileName;

// Whether the lock file in the folder is one that a run has only just
// made: a run gives its new lock to the folder's group at once, so one of
// another user's that has been no one else's for a second is not that.
bool just_made(int folder) {
  struct stat st {};
  timespec now{};
  if (fstatat(folder, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      clock_gettime(CLOCK_REALTIME, &now) != 0)
    return false;
#ifdef __APPLE__
  const timespec changed = st.st_ctimespec;
#else
  const timespec changed = st.st_ctim;
#endif
  const auto age =
      std::chrono::seconds(now.tv_sec - changed.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - changed.tv_nsec);
  // (A clock that another machine's file server keeps may be a little ahead.)
  return age < std::chrono::seconds(1) && age > -std::chrono::seconds(1);
}

// The folder's lock file, opened: made, where it is missing, for those who
// may write to the folder (its owner, its group, everyone, as the folder's
// modes allow). -1 where this user may not make it: no run of theirs can
// change the folder, so there is nothing to keep out.
int users_lock(int folder, const fs::path& path, Clock::time_point deadline) {
  struct stat dir {};
  if (fstat(folder, &dir) != 0) fail("cannot lock", path);
  // Who may not change the folder has no one to keep out; who may, and
  // cannot take the lock, must not go on without it.
  const bool may_change = faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
  int err = 0;
  // Another run's lock may be gone the moment after it was seen (its run
  // done), or not yet the group's (just made): either is looked at again,
  // for a second at the most and within the run's one wait, before
  // anything is said of it.
  const auto give_up = std::min(Clock::now() + std::chrono::seconds(1), deadline);
  for (int vanished = 0;;) {
    int fd = openat(folder, kLockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const mode_t mode = S_IRUSR | S_IWUSR | ((dir.st_mode & S_IWGRP) != 0 ? S_IRGRP | S_IWGRP : 0) |
                          ((dir.st_mode & S_IWOTH) != 0 ? S_IROTH | S_IWOTH : 0);
      // The folder's group, for its members to open it too. Where this user
      // is no member (EPERM), the lock stays as it was made, 0600, this
      // user's alone: a lock all the same, so the failure is let be.
      const bool shared = fchown(fd, static_cast<uid_t>(-1), dir.st_gid) == 0 && fchmod(fd, mode) == 0;
      static_cast<void>(shared);
      return fd;
    }
    if (errno != EEXIST) {
      err = errno;
      break;
    }
    // Without waiting: what stands there may be a FIFO.
    fd = openat(folder, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    err = fd >= 0 ? EINVAL : errno;
    if (fd >= 0) close(fd);
    if (err != ENOENT && (err != EACCES || !may_change)) break;
    if (err == EACCES ? !just_made(folder) || !waited(give_up) : ++vanished == 50) break;
  }
  if (err == EROFS) return -1;
  if (!may_change && (err == EACCES || err == EPERM)) return -1;
  // (ENXIO: a socket.)
  if (err == EACCES || err == EPERM || err == EINVAL || err == ELOOP || err == ENXIO)
    throw LockInTheWay(path / kLockName);
  if (err == EISDIR) throw LockInTheWay(path / kLockName, LockInTheWay::What::kFolder);
  fail("cannot lock", path / kLockName, err);
}

// Whether the folder itself is locked as well as its lock file: no one can
// remove that lock, so a run that finds the lock file a run holds removed
// (by another member who may change the folder, or by its owner) still
// waits for that run. Whoever may open the folder can hold that lock up for
// the wait, so it is taken where this user may change the folder and
// others may change it too, or where no one but its owner may open it; in
// a folder that others may only read, the lock file alone keeps runs apart,
// and only those who may change the folder can hold a run up.
bool folder_itself_locked(int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

// Whether the lock file taken is still the one its folder holds by its name.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         same_file(named, held);
}

}  // namespace

bool Dir::lock_left() const {
  if (for_ == For::kUser) return kind(kLockName) != Kind::kNone;
  struct stat st {};
  struct stat left {};
  return fstat(fd_, &st) == 0 && lstat((fs::path(kRootLocks) / roots_lock_name(st)).c_str(), &left) == 0;
}

Dir::Locked Dir::lock(int wait_s) {
  const bool root = for_ == For::kRoot;
  const auto deadline = Clock::now() + std::chrono::seconds(wait_s);
  for (;;) {
    if (!root && !folder_locked_ && folder_itself_locked(fd_)) {
      if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        if (!waited(deadline)) return Locked::kBusy;
        continue;
      }
      // Held, or a file system without locks, which the lock file says.
      folder_locked_ = true;
    }
    if (lock_fd_ < 0) {
      if (root) {
        lock_fd_ = roots_lock(fd_, path_, lock_dir_, lock_name_);
      } else {
        lock_fd_ = users_lock(fd_, path_, deadline);
        lock_name_ = kLockName;
      }
    }
    if (lock_fd_ < 0) return Locked::kHeld;  // nothing this user may change: no one to keep out
    const int folder = root ? lock_dir_ : fd_;
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      if (still_named(folder, lock_name_, lock_fd_)) {
        lock_named_ = true;
        return Locked::kHeld;
      }
      // Given back by the run before, removed: made anew.
      close(lock_fd_);
      lock_fd_ = -1;
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // No locks on this file system (ENOLCK on some network ones, EISDIR
      // for a folder on SMB under macOS): gone on with, unlocked.
      unlinkat(folder, lock_name_.c_str(), 0);
      return Locked::kNoLocks;
    }
    if (!waited(deadline)) return Locked::kBusy;
  }
}

// Removed while it is held, so that the next run to take it makes its own.
void Dir::unlock() {
  const int folder = lock_dir_ >= 0 ? lock_dir_ : fd_;
  if (!lock_named_ || !still_named(folder, lock_name_, lock_fd_)) return;
  lock_named_ = false;
  if (unlinkat(folder, lock_name_.c_str(), 0) != 0)
    fail("cannot remove the lock", lock_dir_ >= 0 ? fs::path(lock_name_) : path_ / lock_name_, errno);
}

Dir::~Dir() {
  try {
    unlock();
  } catch (const fs::filesystem_error&) {
    // A run that meant to say so gave the lock back itself, before.
  }
  if (lock_fd_ >= 0) close(lock_fd_);
  if (lock_dir_ >= 0) close(lock_dir_);
  if (fd_ >= 0) close(fd_);
}
