// What the two ways of starting the child on a POSIX system share.

#include "child_unix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#else
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace unix_child {

Given given;
sigset_t held;

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// One line on standard error, in one write where memory allows, so that it
// stays whole beside the child's output.
void write_error_line(std::initializer_list<std::string_view> parts) {
  size_t size = 1;
  for (const std::string_view part : parts) size += part.size();
  char* line = static_cast<char*>(std::malloc(size));
  if (line == nullptr) {
    for (const std::string_view part : parts) write_all(STDERR_FILENO, part);
    write_all(STDERR_FILENO, "\n");
    return;
  }
  char* end = line;
  for (const std::string_view part : parts) end = std::copy(part.begin(), part.end(), end);
  *end = '\n';
  write_all(STDERR_FILENO, std::string_view(line, size));
  std::free(line);
}

}  // namespace

void fail_setup(const char* what) {
  report("upload_shim: cannot set up '", what, errno);
  std::_Exit(126);
}

void report(std::string_view what, std::string_view path, int err) {
  write_error_line({what, path, "': ", std::strerror(err)});
}

void hold_given() {
  sigemptyset(&held);
  sigemptyset(&given.ignored);
  for (const int signal : kForwarded) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) fail_setup("signals");
    if (current.sa_handler == SIG_IGN) sigaddset(&given.ignored, signal);
    // Held all the same: a caller that ignored it may still send it, to a
    // child that catches it for itself.
    sigaddset(&held, signal);
  }
  sigaddset(&held, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &held, &given.mask) != 0) fail_setup("signals");

  // At their default while held, so that what is sent is kept until it is
  // taken (an ignored one may be dropped); the child gets SIG_IGN back.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (const int signal : kForwarded)
    if (sigismember(&given.ignored, signal) == 1 && sigaction(signal, &action, nullptr) != 0) fail_setup("signals");
  if (sigaction(SIGCHLD, &action, &given.sigchld) != 0) fail_setup("SIGCHLD");
  action.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &action, &given.sigpipe) != 0) fail_setup("SIGPIPE");
}

Candidates candidates(const ChildCommand& command) {
  const std::string_view name = command.program;
  if (!command.search_path) return {Buffer<char>(), name.data(), 1};
  const char* search = std::getenv("PATH");
  const std::string_view entries = search != nullptr ? search : "/bin:/usr/bin";
  const size_t count = static_cast<size_t>(std::count(entries.begin(), entries.end(), ':')) + 1;
  Buffer<char> all(entries.size() + count * (name.size() + 2));
  char* end = all.get();
  size_t start = 0;
  for (;;) {
    const size_t stop = std::min(entries.find(':', start), entries.size());
    end =
        std::copy(entries.begin() + static_cast<ptrdiff_t>(start), entries.begin() + static_cast<ptrdiff_t>(stop), end);
    if (stop != start) *end++ = '/';
    end = std::copy(name.begin(), name.end(), end);
    *end++ = '\0';
    if (stop == entries.size()) {
      const char* first = all.get();
      return {std::move(all), first, count};
    }
    start = stop + 1;
  }
}

[[gnu::no_sanitize_address]] int restore_given() {
  int err = 0;
  if (given.sigchld.sa_handler == SIG_IGN && sigaction(SIGCHLD, &given.sigchld, nullptr) != 0) err = errno;
  if (sigaction(SIGPIPE, &given.sigpipe, nullptr) != 0) err = errno;
  // Ignored already, but said again: an emulator that catches the signal for
  // itself (qemu-user does) would otherwise hand the child a default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : kForwarded)
    if (sigismember(&given.ignored, signal) == 1 && sigaction(signal, &ignore, nullptr) != 0) err = errno;
  if (sigprocmask(SIG_SETMASK, &given.mask, nullptr) != 0) err = errno;
  return err;
}

[[gnu::no_sanitize_address]] void tell_pending(int fd) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  while (write(fd, &pending, sizeof pending) < 0 && errno == EINTR) {
  }
}

void read_pending(int fd, sigset_t& reached) {
  sigemptyset(&reached);
  sigset_t pending;
  sigemptyset(&pending);
  auto* into = reinterpret_cast<char*>(&pending);
  size_t got = 0;
  while (got < sizeof pending) {
    const ssize_t part = read(fd, into + got, sizeof pending - got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return;
    got += static_cast<size_t>(part);
  }
  reached = pending;
}

[[gnu::no_sanitize_address]] int exec_candidates(char** argv, const Candidates& paths) {
  bool denied = false;
  const char* path = paths.first;
  for (size_t i = 0; i < paths.count; ++i, path += std::strlen(path) + 1) {
    execve(path, argv, environ);
    // As execvp: a file that is not there, or not allowed, does not end the search.
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) {
      return errno;
    }
  }
  return denied ? EACCES : ENOENT;
}

bool above_standard(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > STDERR_FILENO) continue;
    const int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    close(ends[i]);
    ends[i] = moved;
    if (moved < 0) {
      close(ends[1 - i]);
      errno = err;
      return false;
    }
  }
  return true;
}

int end_like(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WTERMSIG(status);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  sigaction(signal, &fatal, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  kill(getpid(), signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Only for a signal whose default is not to end a process.
  return 128 + signal;
}

}  // namespace unix_child

using unix_child::kCannotRun;

void write_notice(std::string_view line, Stream stream) {
  // The notices are short: one write keeps each line whole.
  char text[128];
  const size_t size = std::min(line.size(), sizeof text - 1);
  std::copy(line.begin(), line.begin() + static_cast<ptrdiff_t>(size), text);
  text[size] = '\n';
  // SIGPIPE ignored for this write alone: the child gets the caller's.
  struct sigaction ignore {};
  struct sigaction given {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignored = sigaction(SIGPIPE, &ignore, &given) == 0;
  unix_child::write_all(stream == Stream::kError ? STDERR_FILENO : STDOUT_FILENO, std::string_view(text, size + 1));
  if (ignored) sigaction(SIGPIPE, &given, nullptr);
}

TextView started_file() {
#ifdef __APPLE__
  // The path given to exec, links not followed.
  static char path[4096];
  uint32_t size = sizeof path;
  return _NSGetExecutablePath(path, &size) == 0 ? path : "";
#else
  // The path given to execve, whose address the kernel gives as a number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return path != nullptr ? path : "";
#endif
}

void* allocate(size_t count, size_t size) {
  void* memory = std::calloc(count, size);
  if (memory == nullptr) {
    unix_child::write_error_line({"upload_shim: cannot start: ", std::strerror(ENOMEM)});
    std::_Exit(126);
  }
  return memory;
}

void refuse(TextView program, std::string_view reason) {
  unix_child::write_error_line({kCannotRun, program, "': ", reason});
  std::_Exit(126);
}
