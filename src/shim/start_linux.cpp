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

// The child until it execs: it waits for the word to go, which comes once
// this process has taken what reached it before then.
[[noreturn]] void start_child(char** argv, const Candidates& paths, pid_t parent, int go, int errors) {
  int err = 0;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  // This process may have been killed before the child asked to die with it.
  if (getppid() != parent) _exit(127);
  char word = 0;
  ssize_t got = 0;
  while ((got = read(go, &word, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) _exit(127);
  exec_or_report(argv, paths, errors, err);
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

  // The child writes what reached it and why its exec failed; a successful
  // exec closes the pipe. It goes on when told to through the other pipe.
  int errors[2];
  int go[2];
  if (pipe2(errors, O_CLOEXEC) != 0 || !above_standard(errors)) {
    report(kCannotRun, program, errno);
    return 126;
  }
  if (pipe2(go, O_CLOEXEC) != 0 || !above_standard(go)) {
    report(kCannotRun, program, errno);
    close(errors[0]);
    close(errors[1]);
    return 126;
  }
  // Forked, not started in this process's memory as posix_spawn does: this
  // process must run between the child's start and the child's look at its
  // own signals (below). This process is small, so the copy costs little.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    close(errors[0]);
    start_child(command.argv, paths, parent, go[0], errors[1]);
  }
  const int fork_error = errno;
  close(go[0]);
  close(errors[1]);
  if (pid < 0) {
    close(go[1]);
    close(errors[0]);
    report(kCannotRun, program, fork_error);
    return 126;
  }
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
  sigset_t waiting = start_signals.held;
  sigdelset(&waiting, SIGCHLD);
  const timespec now{0, 0};
  for (;;) {
    siginfo_t info{};
    const int signal = sigtimedwait(&waiting, &info, &now);
    if (signal < 0 && errno == EINTR) continue;
    if (signal < 0) break;
    sigaddset(&taken, signal);
    if (passed_on(signal, info)) sigaddset(&from_others, signal);
  }
  const char word = 'g';
  ssize_t sent = 0;
  while ((sent = write(go[1], &word, 1)) < 0 && errno == EINTR) {
  }
  const int go_error = errno;
  close(go[1]);
  if (sent != 1) {
    close(errors[0]);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    report(kCannotRun, program, go_error);
    return 126;
  }
  sigset_t reached;
  read_pending(errors[0], reached);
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
  // Passed on once the program has begun, as had it come a moment later.
  for (const int signal : kForwarded)
    if (sigismember(&taken, signal) == 1 &&
        (sigismember(&from_others, signal) == 1 || sigismember(&reached, signal) != 1))
      kill(pid, signal);

  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&start_signals.held, &info);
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
