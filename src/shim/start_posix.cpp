// What the two ways of starting the child on a POSIX system share: the
// signals as given, the programs to try, the pending signals told, the end.

#include "start_posix.h"

#include <fcntl.h>

#include "notice.h"
#ifdef __APPLE__
#include <mach-o/dyld.h>
#else
#include <sys/auxv.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace posix_start {

Signals start_signals;

void fail_setup(const char* what) {
  report("upload_shim: cannot set up '", what, errno);
  std::_Exit(126);
}

void report(std::string_view what, std::string_view path, int err) {
  write_error_line({what, path, "': ", std::strerror(err)});
}

void hold_given() {
  sigemptyset(&start_signals.held);
  sigemptyset(&start_signals.given.ignored);
  for (const int signal : kForwarded) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) fail_setup("signals");
    if (current.sa_handler == SIG_IGN) sigaddset(&start_signals.given.ignored, signal);
    // Held all the same: a caller that ignored it may still send it, to a
    // child that catches it for itself.
    sigaddset(&start_signals.held, signal);
  }
  sigaddset(&start_signals.held, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &start_signals.held, &start_signals.given.mask) != 0) fail_setup("signals");

  // At their default while held, so that what is sent is kept until it is
  // taken (an ignored one may be dropped); the child gets SIG_IGN back.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (const int signal : kForwarded)
    if (sigismember(&start_signals.given.ignored, signal) == 1 && sigaction(signal, &action, nullptr) != 0)
      fail_setup("signals");
  if (sigaction(SIGCHLD, &action, &start_signals.given.sigchld) != 0) fail_setup("SIGCHLD");
  action.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &action, &start_signals.given.sigpipe) != 0) fail_setup("SIGPIPE");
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

namespace {

// The dispositions and the mask this process was given. Returns 0, or the
// error of a call that failed.
int restore_given() {
  int err = 0;
  if (start_signals.given.sigchld.sa_handler == SIG_IGN &&
      sigaction(SIGCHLD, &start_signals.given.sigchld, nullptr) != 0)
    err = errno;
  if (sigaction(SIGPIPE, &start_signals.given.sigpipe, nullptr) != 0) err = errno;
  // Ignored already, but said again: an emulator that catches the signal for
  // itself (qemu-user does) would otherwise hand the child a default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : kForwarded)
    if (sigismember(&start_signals.given.ignored, signal) == 1 && sigaction(signal, &ignore, nullptr) != 0) err = errno;
  if (sigprocmask(SIG_SETMASK, &start_signals.given.mask, nullptr) != 0) err = errno;
  return err;
}

// Which held signals have reached the child, written to fd.
void tell_pending(int fd) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  while (write(fd, &pending, sizeof pending) < 0 && errno == EINTR) {
  }
}

// Returns the error that ends the search.
int exec_candidates(char** argv, const Candidates& paths) {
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

}  // namespace

void exec_or_report(char** argv, const Candidates& paths, int fd, int err) {
  tell_pending(fd);
  const int restored = restore_given();
  if (err == 0) err = restored;
  if (err == 0) err = exec_candidates(argv, paths);
  while (write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace posix_start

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
