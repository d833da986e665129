// Starting and waiting for the child on Linux, so that the caller sees what it
// would see had it started the child itself: signals meant for the upload go
// on to the child, the child dies with this process, and this process ends
// the way the child ended.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "start_posix.h"

using namespace posix_start;

namespace {

// The terminal signals its whole foreground group, the child included:
// passing that on would make one Ctrl-C two. Its hangup is the exception: it
// goes to the session's leader alone, and the rest of the group hears of it
// only once the leader has ended. Linux marks what the kernel sent.
bool passed_on(int signal, const siginfo_t& info) {
  return info.si_code != SI_KERNEL || (signal == SIGHUP && getsid(0) == getpid());
}

}  // namespace

// Signals are taken one by one with sigwaitinfo, which tells who sent each.
HeldSignals hold_signals() { return hold_given(); }

int run_child(const ChildCommand& command, const HeldSignals& signals) {
  const std::string_view program = command.program;
  const Candidates paths = candidates(command);
  Handshake handshake;
  if (!handshake.open()) return cannot_start(program, errno);
  // Forked, not started in this process's memory as posix_spawn does: this
  // process must run between the child's start and the child's look at its
  // own signals (below). This process is small, so the copy costs little.
  // By _Fork, without fork's handlers: this process has one thread, so no
  // lock can be held, and fork's taking and giving back of the C library's
  // locks wrote, in both processes, pages that the two then shared: seven
  // page faults a call.
  const pid_t parent = getpid();
  const pid_t pid = _Fork();
  if (pid == 0) {
    // The child dies with this process, which may have been killed before
    // the child asked to.
    const int err = prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ? errno : 0;
    if (getppid() != parent) _exit(127);
    handshake.wait_for_go();
    handshake.exec(command.argv, paths, signals, err);
  }
  const int fork_error = errno;
  handshake.forked();
  if (pid < 0) return cannot_start(program, fork_error);
  // Which of the terminal's signals came before the child, and so reached
  // this process alone, rests on two looks in a fixed order: this process
  // takes what it holds now (T1, the child already there), then the child,
  // told to go only after that, looks at what reached it (T2). A terminal
  // signal reaches both processes at once. One that came before the fork is
  // taken at T1 and is missing at T2: passed on. One that came between the
  // fork and T1 is taken at T1 and waits in the child at T2: not passed on.
  // One that comes after T1 is not taken here at all, and the wait below
  // leaves it to the child, who has it. Two of the same signal, before the
  // fork and after it, are one pending signal in each process: the child
  // then hears one, as it would of two that came close together.
  sigset_t taken;
  sigset_t from_others;
  sigemptyset(&taken);
  sigemptyset(&from_others);
  sigset_t waiting = signals.held;
  sigdelset(&waiting, SIGCHLD);
  const timespec now{0, 0};
  for (;;) {
    siginfo_t info{};
    const int signal = retried([&] { return sigtimedwait(&waiting, &info, &now); });
    if (signal < 0) break;
    sigaddset(&taken, signal);
    if (passed_on(signal, info)) sigaddset(&from_others, signal);
  }
  int status = 0;
  if (!handshake.go()) {
    const int err = errno;
    kill(pid, SIGKILL);
    retried([&] { return waitpid(pid, nullptr, 0); });
    report(kCannotRun, program, err);
    return 126;
  }
  sigset_t reached;
  const int err = handshake.outcome(reached);
  if (err != 0) {
    retried([&] { return waitpid(pid, &status, 0); });
    return cannot_start(program, err);
  }
  // Passed on once the program has begun, as had it come a moment later.
  for (const int signal : kForwarded)
    if (sigismember(&taken, signal) == 1 &&
        (sigismember(&from_others, signal) == 1 || sigismember(&reached, signal) != 1))
      kill(pid, signal);

  for (;;) {
    siginfo_t info{};
    const int signal = retried([&] { return sigwaitinfo(&signals.held, &info); });
    if (signal < 0) {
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
