// Starting and waiting for the child on Linux, so that the caller sees what it
// would see had it started the child itself: signals meant for the upload go
// on to the child, the child dies with this process, and this process ends
// the way the child ended.

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "child.h"

extern char** environ;

namespace {

// What another process may send to stop an upload.
constexpr int kForwarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// As this process was started, for the child to start the same way.
sigset_t given_mask;
sigset_t given_ignored;  // of the forwarded signals
struct sigaction given_sigpipe;
struct sigaction given_sigchld;

// The forwarded signals that were not ignored at start, and SIGCHLD: blocked
// from the start and taken one by one with sigwaitinfo.
sigset_t held;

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

// Whole texts, so that an installer can tell this program by them.
constexpr std::string_view kCannotRun = "upload_shim: cannot run '";
constexpr std::string_view kCannotWait = "upload_shim: cannot wait for '";

void report(std::string_view what, std::string_view path, int err) {
  write_error_line({what, path, "': ", std::strerror(err)});
}

[[noreturn]] void fail_setup(const char* what) {
  report("upload_shim: cannot set up '", what, errno);
  std::_Exit(126);
}

// The files execvp would try, in its order, one after another with a NUL
// after each: the path itself, or each PATH entry joined with the name, an
// empty entry meaning the current directory.
struct Candidates {
  Buffer<char> storage;  // empty when the path is the one candidate
  const char* first;
  size_t count;
};

Candidates candidates(const ChildCommand& command) {
  const std::string_view name = command.argv[0];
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

struct Start {
  char** argv;
  const Candidates* paths;
  pid_t parent;
  int errors;
};

// The child until it execs. It shares this process's memory, so it makes
// plain system calls only; and it runs on its own stack, which the address
// sanitizer would take for a fault.
[[gnu::no_sanitize_address]] int start_child(void* arg) {
  const Start& start = *static_cast<const Start*>(arg);
  int err = 0;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  // This process may have been killed before the child asked to die with it.
  if (getppid() != start.parent) _exit(127);
  if (given_sigchld.sa_handler == SIG_IGN && sigaction(SIGCHLD, &given_sigchld, nullptr) != 0) err = errno;
  if (sigaction(SIGPIPE, &given_sigpipe, nullptr) != 0) err = errno;
  // Ignored already, but said again: an emulator that catches the signal for
  // itself (qemu-user does) would otherwise hand the child a default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : kForwarded)
    if (sigismember(&given_ignored, signal) == 1 && sigaction(signal, &ignore, nullptr) != 0) err = errno;
  if (sigprocmask(SIG_SETMASK, &given_mask, nullptr) != 0) err = errno;
  bool denied = false;
  const char* path = start.paths->first;
  for (size_t i = 0; err == 0 && i < start.paths->count; ++i, path += std::strlen(path) + 1) {
    execve(path, start.argv, environ);
    // As execvp: a file that is not there, or not allowed, does not end the search.
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) {
      err = errno;
    }
  }
  if (err == 0) err = denied ? EACCES : ENOENT;
  while (write(start.errors, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Dies of the signal that ended the child, as the child did, without leaving
// a core file of its own.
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

}  // namespace

void hold_signals() {
  sigemptyset(&held);
  sigemptyset(&given_ignored);
  for (const int signal : kForwarded) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) fail_setup("signals");
    sigaddset(current.sa_handler == SIG_IGN ? &given_ignored : &held, signal);
  }
  sigaddset(&held, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &held, &given_mask) != 0) fail_setup("signals");

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // An ignored SIGCHLD would have the kernel reap the child unseen.
  action.sa_handler = SIG_DFL;
  if (sigaction(SIGCHLD, &action, &given_sigchld) != 0) fail_setup("SIGCHLD");
  action.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &action, &given_sigpipe) != 0) fail_setup("SIGPIPE");
}

void write_notice(std::string_view line) {
  // The notices are short: one write keeps each line whole.
  char text[128];
  const size_t size = std::min(line.size(), sizeof text - 1);
  std::copy(line.begin(), line.begin() + static_cast<ptrdiff_t>(size), text);
  text[size] = '\n';
  write_all(STDOUT_FILENO, std::string_view(text, size + 1));
}

void* allocate(size_t count, size_t size) {
  void* memory = std::calloc(count, size);
  if (memory == nullptr) {
    write_error_line({"upload_shim: cannot start: ", std::strerror(ENOMEM)});
    std::_Exit(126);
  }
  return memory;
}

void refuse(TextView program, std::string_view reason) {
  write_error_line({kCannotRun, program, "': ", reason});
  std::_Exit(126);
}

int run_child(const ChildCommand& command) {
  const std::string_view program = command.argv[0];
  const Candidates paths = candidates(command);

  // The child writes why its exec failed; a successful exec closes the pipe.
  // Shared memory would not do: under an emulator the start may be a fork.
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    report(kCannotRun, program, errno);
    return 126;
  }
  // As posix_spawn does: the child borrows this process's memory until it
  // execs, which keeps the start cheap however many arguments there are, and
  // runs on a stack of its own while this process waits.
  Start start{command.argv, &paths, getpid(), errors[1]};
  alignas(16) static char stack[64 * 1024];
  const pid_t pid = clone(start_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  close(errors[1]);
  if (pid < 0) {
    close(errors[0]);
    report(kCannotRun, program, clone_error);
    return 126;
  }
  int err = 0;
  ssize_t got = 0;
  while ((got = read(errors[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(errors[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    report(kCannotRun, program, err);
    return (err == ENOENT || err == ENOTDIR) ? 127 : 126;
  }

  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&held, &info);
    if (signal < 0) {
      if (errno == EINTR) continue;
      report(kCannotWait, program, errno);
      return 126;
    }
    if (signal != SIGCHLD) {
      // The terminal signals its whole foreground group, the child included:
      // passing that on would make one Ctrl-C two. Its hangup is the
      // exception: it goes to the session's leader alone, and the rest of
      // the group hears of it only once the leader has ended.
      if (info.si_code != SI_KERNEL || (signal == SIGHUP && getsid(0) == getpid())) kill(pid, signal);
      continue;
    }
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return end_like(status);
    if (ended < 0 && errno != EINTR) {
      report(kCannotWait, program, errno);
      return 126;
    }
  }
}
