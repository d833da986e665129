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

bool starts_with(std::string_view arg, std::string_view prefix) {
  return arg.size() >= prefix.size() && arg.compare(0, prefix.size(), prefix) == 0;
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

  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  int err = posix_spawnattr_init(&attr);
  if (err == 0) {
    err = posix_spawnattr_setsigdefault(&attr, &to_default);
    if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (err == 0) {
      err = search_path ? posix_spawnp(&pid, path.c_str(), nullptr, &attr, args.data(), environ)
                        : posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
  }
  if (err != 0) {
    write_line(STDERR_FILENO, "upload_shim: cannot run '" + path + "': " + std::strerror(err));
    return (err == ENOENT || err == ENOTDIR) ? 127 : 126;
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      write_line(STDERR_FILENO, std::string("upload_shim: cannot wait for '") + path + "': " + std::strerror(errno));
      return 126;
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view flash_write_prefix = "-Uflash:w:";
  constexpr std::string_view programmer_prefix = "-c";
  constexpr std::string_view board_id = "vellumbit";

  const std::string_view program_path = argc > 0 ? argv[0] : "";
  const size_t last_separator = program_path.find_last_of("/\\");
  const std::string_view install_dir =
      last_separator == std::string_view::npos ? std::string_view() : program_path.substr(0, last_separator + 1);
  // A bare name means the caller found this program through PATH, so the
  // programs beside it are looked up there too.
  const bool search_path = install_dir.empty();

  std::string relay_path(install_dir);
  relay_path += "avrdude_original";
  std::vector<char*> relay_args;
  relay_args.reserve(static_cast<size_t>(argc > 0 ? argc : 1) + 1);
  relay_args.push_back(relay_path.data());

  std::string_view hex_file;
  std::string_view programmer_id;
  for (int i = 1; i < argc; ++i) {
    char* current_arg = argv[i];
    const std::string_view arg = current_arg;
    if (starts_with(arg, flash_write_prefix)) {
      hex_file = arg.substr(flash_write_prefix.size());
      // AVRDUDE's format code (":i", ":r", ...) is optional: strip it only
      // when it is there, so that blink.hex and C:\b\blink.hex stay whole.
      if (hex_file.size() >= 2 && hex_file[hex_file.size() - 2] == ':') hex_file.remove_suffix(2);
    }
    if (starts_with(arg, programmer_prefix)) programmer_id = arg.substr(programmer_prefix.size(), board_id.size());
    if (!arg.empty()) relay_args.push_back(current_arg);
  }

  if (programmer_id == board_id) {
    write_line(STDOUT_FILENO, "Running Vellumbit Uploader...");
    std::string board_path(install_dir);
    board_path += "micronucleus";
    std::string hex_arg(hex_file);
    // posix_spawn takes char* for historical reasons; it never writes to them.
    std::vector<char*> board_args{board_path.data(), const_cast<char*>("--timeout"), const_cast<char*>("60"),
                                  const_cast<char*>("--run"), const_cast<char*>("--no-ansi")};
    if (!hex_arg.empty()) board_args.push_back(hex_arg.data());
    write_line(STDOUT_FILENO, "Plug in device now... (will timeout in 60 seconds)");
    return run_child(board_path, board_args, search_path);
  }

  write_line(STDOUT_FILENO, "Running AVRDUDE...");
  return run_child(relay_path, relay_args, search_path);
}
