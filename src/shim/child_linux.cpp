// Starting and waiting for the child on Linux, so that the caller sees what it
// would see had it started the child itself: signals meant for the upload go
// on to the child, the child dies with this process, and this process ends
// the way the child ended.

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "child.h"
#include "child_unix.h"

using namespace unix_child;

namespace {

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
  tell_pending(start.errors);
  const int restored = restore_given();
  if (err == 0) err = restored;
  if (err == 0) err = exec_candidates(start.argv, *start.paths);
  while (write(start.errors, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The terminal signals its whole foreground group, the child included:
// passing that on would make one Ctrl-C two. Its hangup is the exception: it
// goes to the session's leader alone, and the rest of the group hears of it
// only once the leader has ended. Linux marks what the kernel sent.
bool passed_on(int signal, const siginfo_t& info) {
  return info.si_code != SI_KERNEL || (signal == SIGHUP && getsid(0) == getpid());
}

}  // namespace

// Signals are taken one by one with sigwaitinfo, which tells who sent each.
void hold_signals() { hold_given(); }

int run_child(const ChildCommand& command) {
  const std::string_view program = command.program;
  const Candidates paths = candidates(command);

  // The child writes why its exec failed; a successful exec closes the pipe.
  // Shared memory would not do: under an emulator the start may be a fork.
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0 || !above_standard(errors)) {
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
  // This process runs again once the child execs, before the program it
  // starts has begun: what came while there was no child yet reached this
  // process alone, and is taken now, before what the program may hear too.
  sigset_t reached;
  read_pending(errors[0], reached);
  sigset_t waiting = held;
  sigdelset(&waiting, SIGCHLD);
  const timespec now{0, 0};
  for (;;) {
    siginfo_t info{};
    const int signal = sigtimedwait(&waiting, &info, &now);
    if (signal < 0 && errno == EINTR) continue;
    if (signal < 0) break;
    if (sigismember(&reached, signal) != 1 || passed_on(signal, info)) kill(pid, signal);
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
      if (passed_on(signal, info)) kill(pid, signal);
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
