// What the setup program needs from Linux and macOS. The few lines that
// differ between the two are marked.

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2 is declared there only
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

const char* const kExe = "";
const fs::path::value_type kPathListSeparator = ':';
const char* const kPermissionHint = "run it as that folder's owner, or with sudo";

fs::path own_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::char_traits<char>::length(path.c_str()));
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  return error ? fs::path(path) : real;
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::string debian_owner(const fs::path& file) {
#ifdef __APPLE__
  (void)file;  // no dpkg
  return {};
#else
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  char program[] = "dpkg-query";
  char search[] = "-S";
  char* argv[] = {program, search, path.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while (failed == 0 && (got = read(out[0], buffer, sizeof buffer)) != 0) {
    if (got > 0)
      answer.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // "package: /path" lines, after any "diversion by ..." lines.
  size_t line = 0;
  while (line < answer.size()) {
    const size_t end = std::min(answer.find('\n', line), answer.size());
    const std::string text = answer.substr(line, end - line);
    const size_t colon = text.find(": ");
    if (text.rfind("diversion by ", 0) != 0 && colon != std::string::npos) return text.substr(0, colon);
    line = end + 1;
  }
  return {};
#endif
}

void make_runnable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

std::string shown(const fs::path& path) { return path.string(); }

void sync_file(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!synced) throw fs::filesystem_error("cannot write", file, std::error_code(error, std::generic_category()));
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef __APPLE__
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return;
#else
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
#endif
  int error = errno;
  // A file system that cannot be asked so: the folder's lock keeps other
  // runs of this program out between the look and the rename.
  if (error == EINVAL || error == ENOSYS) {
    struct stat taken {};
    if (lstat(to.c_str(), &taken) == 0) {
      error = EEXIST;
    } else if (rename(from.c_str(), to.c_str()) == 0) {
      return;
    } else {
      error = errno;
    }
  }
  throw fs::filesystem_error("cannot rename", from, to, std::error_code(error, std::generic_category()));
}

bool no_hard_links(const std::error_code& error) {
  // FAT and exFAT answer link with EPERM.
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links;
}

bool read_only_file_system(const std::error_code& error) { return error == std::errc::read_only_file_system; }

void give_owner_of(const fs::path& file, const fs::path& like) {
  struct stat owner {};
  if (geteuid() != 0 || lstat(like.c_str(), &owner) != 0) return;
  if (lchown(file.c_str(), owner.st_uid, owner.st_gid) != 0)
    throw fs::filesystem_error("cannot give the owner of", like, file, std::error_code(errno, std::generic_category()));
}

FolderLock::FolderLock(const fs::path& dir, int wait_s) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened cannot be changed either; the survey
  // says why.
  if (fd < 0) {
    locked_ = true;
    return;
  }
  handle_ = fd;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // No locks on this file system (some network ones): go on unlocked.
      locked_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}
