// What the setup program needs from Linux and macOS. The few lines that
// differ between the two are marked.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dir.h"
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
#endif
}

std::string shown(const fs::path& path) { return path.string(); }

bool console_of_its_own() { return false; }

bool no_hard_links(const std::error_code& error) {
  // FAT and exFAT answer link with EPERM.
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links;
}

bool read_only_file_system(const std::error_code& error) { return error == std::errc::read_only_file_system; }

namespace {

// The group of a user as the system lists it; nothing when it is not
// listed where a static program can read it.
std::optional<gid_t> primary_group(uid_t uid) {
#ifdef __APPLE__
  // cppcheck-suppress getpwuidCalled ; one thread
  const struct passwd* entry = getpwuid(uid);
  if (entry != nullptr) return entry->pw_gid;
#else
  // /etc/passwd read as it is: the C library's own lookup cannot be had in
  // a static program. name:password:uid:gid:...
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream entry(line);
    std::string name, password, user, group;
    if (std::getline(entry, name, ':') && std::getline(entry, password, ':') && std::getline(entry, user, ':') &&
        std::getline(entry, group, ':') && user == std::to_string(uid) && !group.empty() &&
        group.find_first_not_of("0123456789") == std::string::npos)
      return static_cast<gid_t>(std::stoul(group));
  }
#endif
  return std::nullopt;
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

Outcome as_owner_of(const Dir& dir, const std::function<Outcome()>& work) {
  struct stat folder {};
  if (geteuid() != 0 || fstat(dir.fd(), &folder) != 0 || folder.st_uid == 0) return work();
  const uid_t uid = folder.st_uid;
  const gid_t gid = primary_group(uid).value_or(folder.st_gid);
  const std::string where = shown(dir.path());
  if (gid == 0)
    return {Outcome::kRefused, "not changing " + where + ": cannot tell the group of its owner (user " +
                                   std::to_string(uid) + ") to act as"};
  // Closed by exec: what the work starts (dpkg-query) must not hold it open.
  int answer[2];
  if (pipe(answer) != 0 || fcntl(answer[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(answer[1], F_SETFD, FD_CLOEXEC) != 0)
    return {Outcome::kRefused, "not changing " + where + ": " + std::generic_category().message(errno)};
  // Nothing buffered may be written twice, by both processes.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  const int fork_error = errno;
  if (pid == 0) {
    close(answer[0]);
    // For good: the saved ids go too, and root's groups; a process that
    // could become root again must not touch the folder.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || setuid(0) == 0 || getegid() == 0)
      _exit(126);
    Outcome outcome{Outcome::kRefused, ""};
    try {
      outcome = work();
    } catch (...) {
      _exit(125);
    }
    write_all(answer[1],
              std::string(1, static_cast<char>('0' + outcome.kind)) + (outcome.no_uploader ? "n" : "u") + outcome.text);
    _exit(0);
  }
  close(answer[1]);
  const std::string reply = pid > 0 ? read_to_end(answer[0]) : std::string();
  close(answer[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.size() < 2 || reply[0] < '0' ||
      reply[0] > '2') {
    const std::string how = pid < 0               ? std::generic_category().message(fork_error)
                            : WIFSIGNALED(status) ? "it was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "it could not take the owner's rights";
    return {Outcome::kRefused,
            "could not finish " + where + ": the run as its owner (user " + std::to_string(uid) + ") stopped: " + how};
  }
  return {static_cast<Outcome::Kind>(reply[0] - '0'), reply.substr(2), reply[1] == 'n'};
}
