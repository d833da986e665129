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

// Whole texts, so that an installer can tell this program by them.
constexpr const char* kCannotRun = "upload_shim: cannot run '";
constexpr const char* kCannotWait = "upload_shim: cannot wait for '";

void report(const char* what, const std::string& path, int err) {
  write_all(STDERR_FILENO, what + path + "': " + std::strerror(err) + "\n");
}

[[noreturn]] void fail_setup(const char* what) {
  report("upload_shim: cannot set up '", what, errno);
  std::_Exit(126);
}

// The candidates execvp would try, in its order: the path itself, or each
// PATH entry joined with the name, an empty entry meaning the current
// directory.
std::vector<std::string> candidates(const ChildCommand& command) {
  if (!command.search_path) return {command.path};
  const char* search = std::getenv("PATH");
  const std::string_view entries = search != nullptr ? search : "/bin:/usr/bin";
  std::vector<std::string> result;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(entries.find(':', start), entries.size());
    std::string candidate(entries.substr(start, end - start));
    if (!candidate.empty()) candidate += '/';
    result.push_back(candidate + command.path);
    if (end == entries.size()) return result;
    start = end + 1;
  }
}

struct Start {
  char** argv;
  const std::vector<std::string>* paths;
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
  for (size_t i = 0; err == 0 && i < start.paths->size(); ++i) {
    execve((*start.paths)[i].c_str(), start.argv, environ);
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
  std::string text(line);
  text += '\n';
  write_all(STDOUT_FILENO, text);
}

int run_child(const ChildCommand& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  // execve takes char* for historical reasons; it never writes to them.
  argv.push_back(const_cast<char*>(command.path.c_str()));
  for (const char* arg : command.args) argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  const std::vector<std::string> paths = candidates(command);

  // The child writes why its exec failed; a successful exec closes the pipe.
  // Shared memory would not do: under an emulator the start may be a fork.
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    report(kCannotRun, command.path, errno);
    return 126;
  }
  // As posix_spawn does: the child borrows this process's memory until it
  // execs, which keeps the start cheap however many arguments there are, and
  // runs on a stack of its own while this process waits.
  Start start{argv.data(), &paths, getpid(), errors[1]};
  alignas(16) static char stack[64 * 1024];
  const pid_t pid = clone(start_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  close(errors[1]);
  if (pid < 0) {
    close(errors[0]);
    report(kCannotRun, command.path, clone_error);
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
    report(kCannotRun, command.path, err);
    return (err == ENOENT || err == ENOTDIR) ? 127 : 126;
  }

  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&held, &info);
    if (signal < 0) {
      if (errno == EINTR) continue;
      report(kCannotWait, command.path, errno);
      return 126;
    }
    if (signal != SIGCHLD) {
      // The terminal signals its whole foreground group, the child included:
      // passing that on would make one Ctrl-C two.
      if (info.si_code != SI_KERNEL) kill(pid, signal);
      continue;
    }
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return end_like(status);
    if (ended < 0 && errno != EINTR) {
      report(kCannotWait, command.path, errno);
      return 126;
    }
  }
}
