#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "setup_platform.h"

extern char** environ;

const char* const kExe = "";
const fs::path::value_type kPathListSeparator = ':';
const char* const kPermissionHint = "run it as that folder's owner, or with sudo";

fs::path own_path() { return fs::read_symlink("/proc/self/exe"); }

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::string debian_owner(const fs::path& file) {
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
