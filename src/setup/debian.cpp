// dpkg-query, started by its whole path with a fixed environment.
#include "debian.h"

#include <initializer_list>

#ifdef __linux__
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// What a pipe brings until its writers have gone.
std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got > 0)
      all.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR)
      break;
  }
  return all;
}

}  // namespace

std::string debian_owner(const fs::path& file) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  // By its whole path and with an environment of its own: a PATH entry or a
  // setting of the caller's (LD_PRELOAD, DPKG_ADMINDIR) must not choose
  // what runs, or what it answers, least of all as root.
  char program[] = "/usr/bin/dpkg-query";
  char search[] = "-S";
  char* argv[] = {program, search, path.data(), nullptr};
  char fixed_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale[] = "LC_ALL=C";
  char* env[] = {fixed_path, locale, nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  const std::string answer = failed == 0 ? read_to_end(out[0]) : std::string();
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

#else
std::string debian_owner(const fs::path& /*file*/) { return {}; }
#endif

bool dpkg_may_own(const fs::path& file) {
  if (!file.is_absolute()) return true;
  const fs::path path = file.lexically_normal();
  auto part = path.begin();
  if (part == path.end() || ++part == path.end()) return true;
  const fs::path top = *part;
  if (top == "var" && ++part != path.end()) return *part != "tmp";
  for (const char* kept_from_packages : {"home", "root", "tmp", "run", "media", "mnt", "srv"})
    if (top == kept_from_packages) return false;
  return true;
}
