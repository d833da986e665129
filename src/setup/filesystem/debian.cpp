// dpkg-query, started by its whole path with a fixed environment.
#include "debian.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>

#ifdef __linux__
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// What dpkg-query -S answers for the patterns; empty where it cannot be
// asked or finds none of them.
std::string dpkg_search(const std::vector<std::string>& patterns) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // By its whole path and with an environment of its own: a PATH entry or a
  // setting of the caller's (LD_PRELOAD, DPKG_ADMINDIR) must not choose
  // what runs, or what it answers, least of all as root.
  char program[] = "/usr/bin/dpkg-query";
  char search[] = "-S";
  char end_of_options[] = "--";
  std::vector<std::string> words = patterns;
  std::vector<char*> argv{program, search, end_of_options};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char fixed_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale[] = "LC_ALL=C";
  char* env[] = {fixed_path, locale, nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program, &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string answer = failed == 0 ? read_to_end(out[0]) : std::string();
  close(out[0]);
  int status = 0;
  // (It exits 1 where a pattern found nothing, and says so on stderr.)
  if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return {};
  return answer;
}

// A pattern of dpkg's (fnmatch) that matches the text alone.
std::string literal(const std::string& text) {
  std::string pattern;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

std::string debian_owner(const fs::path& file) {
  const auto found = package_files(dpkg_search({literal(file.string())}));
  return found.empty() ? std::string() : found.front().packages;
}

std::vector<PackageFile> debian_files_named(const std::string& name) {
  return package_files(dpkg_search({"*/" + literal(name)}));
}

#else
std::string debian_owner(const fs::path& /*file*/) { return {}; }
std::vector<PackageFile> debian_files_named(const std::string& /*name*/) { return {}; }
#endif

std::vector<PackageFile> package_files(const std::string& answer) {
  std::vector<PackageFile> files;
  size_t line = 0;
  while (line < answer.size()) {
    const size_t end = std::min(answer.find('\n', line), answer.size());
    const std::string text = answer.substr(line, end - line);
    // A package's name has no ": ", a path may; dpkg names whole paths.
    const size_t colon = text.find(": ");
    if (text.rfind("diversion by ", 0) != 0 && colon != std::string::npos && colon > 0 &&
        text.compare(colon + 2, 1, "/") == 0)
      files.push_back({text.substr(0, colon), fs::path(text.substr(colon + 2))});
    line = end + 1;
  }
  return files;
}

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

bool mounted_twice(const std::string& mountinfo, unsigned major, unsigned minor) {
  // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ..." a line.
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  int mounts = 0;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root;
    if (!(fields >> id >> parent >> dev >> root) || dev != device) continue;
    if (root != "/" || ++mounts > 1) return true;
  }
  return false;
}
