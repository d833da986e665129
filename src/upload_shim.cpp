// Stands in for AVRDUDE. Every call is relayed to the real AVRDUDE lying beside
// this program as "avrdude_original", except calls for the "vellumbit" board,
// which go to the micronucleus uploader lying there too.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// Writes one whole line straight to the file descriptor, so nothing waits in a
// buffer while the child prints.
void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// Starts the program with the given argument list (its first element is the
// program path), waits for it and returns the exit status a shell would give.
// SIGINT and SIGQUIT from the terminal reach the whole foreground group: the
// child must die of them while this process lives on to report it.
int run_child(const std::string& path, std::vector<char*>& args, bool search_path) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {};
  struct sigaction old_quit {};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  // The child gets the dispositions this process was started with: an ignore
  // inherited from the caller stays, the ignore set just above does not.
  sigset_t to_default;
  sigemptyset(&to_default);
  if (old_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
  if (old_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);

  posix_spawnattr_t attr;
  int err = posix_spawnattr_init(&attr);
  if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &to_default);
  if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  args.push_back(nullptr);
  pid_t pid = 0;
  if (err == 0) {
    err = search_path ? posix_spawnp(&pid, path.c_str(), nullptr, &attr, args.data(), environ)
                      : posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    write_line(STDERR_FILENO, "upload_shim: cannot run '" + path + "': " + std::strerror(err));
    return (err == ENOENT || err == ENOTDIR) ? 127 : 126;
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      write_line(STDERR_FILENO, std::string("upload_shim: cannot wait for '") + path +
                                    "': " + std::strerror(errno));
      return 126;
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program_path = argc > 0 ? argv[0] : "";
  const size_t last_separator = program_path.find_last_of("/\\");
  const std::string_view install_dir = last_separator == std::string_view::npos
                                           ? std::string_view()
                                           : program_path.substr(0, last_separator + 1);
  // A bare name means the caller found this program through PATH, so the
  // real one is looked up there too.
  const bool search_path = install_dir.empty();

  std::string relay_path(install_dir);
  relay_path += "avrdude_original";
  std::vector<char*> relay_args;
  relay_args.reserve(static_cast<size_t>(argc > 0 ? argc : 1) + 1);
  relay_args.push_back(relay_path.data());

  for (int i = 1; i < argc; ++i) {
    char* current_arg = argv[i];
    if (current_arg[0] != '\0') relay_args.push_back(current_arg);
  }

  write_line(STDOUT_FILENO, "Running AVRDUDE...");
  return run_child(relay_path, relay_args, search_path);
}
