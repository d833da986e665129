// Starting and waiting for the child with POSIX calls alone, for macOS, which
// has no clone, no PR_SET_PDEATHSIG and no sigwaitinfo. Linux builds it too
// (-DUPLOAD_SHIM_CHILD=posix), so that the same tests run it there.
//
// The child is forked and execs at once. Signals reach handlers that write
// their numbers to a pipe, which the wait reads (the self-pipe trick). A SIGKILL of this process,
// which nothing in it can see, is seen by a watcher: a second child that
// holds the read end of a pipe whose write end only this process has, and
// kills the upload when that pipe ends.

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "start_posix.h"

using namespace posix_start;

namespace {

// The self-pipe: from the signal handlers to the wait.
int signals_read = -1;
int signals_write = -1;

void on_signal(int signal) {
  const int saved = errno;
  // One byte: whole or not at all. A full pipe drops it, as a signal already
  // pending would be dropped; the wait looks at the child after every read,
  // so a dropped SIGCHLD is never waited for.
  // Its failure needs no answer.
  const auto number = static_cast<unsigned char>(signal);
  const ssize_t written = write(signals_write, &number, 1);
  static_cast<void>(written);
  errno = saved;
}

enum class Terminal { kForeground, kBackground, kGone, kNone };

// Where this process stands on its terminal, asked first of the standard
// streams that are terminals (a /dev/tty of the session may lead elsewhere),
// then of /dev/tty. Gone: a standard stream is a terminal that no longer
// answers, hung up (EIO) or lost to the session (ENOTTY). Looked at only
// when a signal comes, never on the way to the start.
Terminal terminal() {
  bool gone = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground >= 0) return foreground == getpgrp() ? Terminal::kForeground : Terminal::kBackground;
    if (errno == EIO || (errno == ENOTTY && isatty(fd) == 1)) gone = true;
  }
  if (gone) return Terminal::kGone;
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return Terminal::kNone;
  const pid_t foreground = tcgetpgrp(tty);
  close(tty);
  if (foreground < 0) return Terminal::kNone;
  return foreground == getpgrp() ? Terminal::kForeground : Terminal::kBackground;
}

// Whether a held signal that reached this process is passed on to the child,
// from what every POSIX system tells alike: not who sent it (macOS's siginfo
// does not say). SIGTERM (an IDE's stop) and the user signals are always
// passed on. The terminal's own signals go to its whole foreground group,
// the child included, so in the foreground they are not passed on again,
// or one Ctrl-C would be two; so is the hangup of a terminal that is gone,
// which its session's foreground hears from the kernel when the leader has
// ended. The hangup that the session's leader alone hears is passed on.
bool passed_on(int signal) {
  if (signal == SIGTERM || signal == SIGUSR1 || signal == SIGUSR2) return true;
  if (signal == SIGHUP && getsid(0) == getpid()) return true;
  switch (terminal()) {
    case Terminal::kForeground:
      return false;
    case Terminal::kGone:
      return signal != SIGHUP;
    default:
      return true;
  }
}

// Whether the child has ended, left unreaped: an exit or a death, never a
// stop or a continue.
bool ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
         (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ssize_t read_some(int fd, void* data, size_t size) {
  return retried([&] { return read(fd, data, size); });
}

// What this process tells the watcher once the child has ended by itself.
constexpr char kChildEnded = 'e';

// The watcher: learns the child's pid, then waits for the pipe to end, which
// it does when this process closes it or is gone, and kills the child;
// told that the child has ended, it leaves it be. It leaves the streams and
// the signals to the others.
[[noreturn]] void watch_over(int life) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, signals_read, signals_write}) close(fd);
  pid_t child = 0;
  if (read_some(life, &child, sizeof child) != static_cast<ssize_t>(sizeof child)) _exit(0);
  char byte = 0;
  while (read_some(life, &byte, 1) > 0)
    if (byte == kChildEnded) _exit(0);
  kill(child, SIGKILL);
  _exit(0);
}

// The child, told to go: this process's handlers go first, before the
// given mask lets a signal through to one (an exec would reset them, but
// only once it has run). Returns 0, or the error of a call that failed.
int drop_handlers(const HeldSignals& signals) {
  int err = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&signals.held, signal) == 1 && sigaction(signal, &fallback, nullptr) != 0) err = errno;
  return err;
}

}  // namespace

HeldSignals hold_signals() {
  const HeldSignals signals = hold_given();
  int ends[2];  // for the life of this process
  if (!cloexec_pipe(ends) || !set_nonblocking(ends[1])) fail_setup("signals");
  signals_read = ends[0];
  signals_write = ends[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&signals.held, signal) == 1 && sigaction(signal, &action, nullptr) != 0) fail_setup("signals");
  return signals;
}

namespace {

// The watcher and the pipe that ties it to this process's life. From its
// start on, the child is reaped only once the watcher has gone, or has been
// told that the child ended, so that the pid it kills can never be a
// stranger's.
class Watch {
 public:
  // Starts the watcher; false with errno saying why.
  bool start() {
    if (!life_.open()) return false;
    watcher_ = fork();
    if (watcher_ == 0) {
      life_.close_write();
      watch_over(life_.read_end());
    }
    const int err = errno;
    life_.close_read();
    errno = err;
    return watcher_ > 0;
  }
  // Tells the watcher which child to kill should this process go; false with
  // errno saying why.
  bool guard(pid_t child) {
    return retried([&] { return write(life_.write_end(), &child, sizeof child); }) ==
           static_cast<ssize_t>(sizeof child);
  }
  // Ends the watcher, then reaps the child (none: 0); its status.
  int finish(pid_t child) {
    life_.close_write();
    retried([&] { return waitpid(watcher_, nullptr, 0); });
    int status = 0;
    if (child > 0) retried([&] { return waitpid(child, &status, 0); });
    return status;
  }
  // The child has ended, unreaped: the watcher, told so, kills nothing (it
  // reads that word before the pipe can end), and need not be waited for.
  // The child's status.
  int child_ended(pid_t child) {
    if (retried([&] { return write(life_.write_end(), &kChildEnded, 1); }) != 1) return finish(child);
    int status = 0;
    retried([&] { return waitpid(child, &status, 0); });
    return status;
  }

 private:
  Pipe life_;
  pid_t watcher_ = -1;
};

// Kills the child that is there, ends the watch, and says why: the start's
// failure.
int give_up(Watch& watch, pid_t child, std::string_view what, std::string_view program, int err) {
  if (child > 0) kill(child, SIGKILL);
  watch.finish(child);
  report(what, program, err);
  return 126;
}

// Forks the child, which waits for the word that the watcher knows it, and
// gives up if this process is gone before that. Returns its pid, or -1 with
// errno saying why; before, what had come by then: it came before the child
// or reached it too (the child looks at what reached it only once it has
// the word to go, after this).
pid_t start_child(const ChildCommand& command, const Candidates& paths, const HeldSignals& signals,
                  const ChildEnds& ends, sigset_t& before) {
  const pid_t pid = fork();
  if (pid == 0) {
    wait_for_go(ends);
    exec_program(ends, command.argv, paths, signals, drop_handlers(signals));
  }
  const int err = errno;
  if (sigpending(&before) != 0) sigemptyset(&before);
  errno = err;
  return pid;
}

// What came while there was no child yet reached this process alone: it is
// passed on whoever sent it.
sigset_t early_ones(const sigset_t& before, const sigset_t& reached) {
  sigset_t early;
  sigemptyset(&early);
  for (const int signal : kForwarded)
    if (sigismember(&before, signal) == 1 && sigismember(&reached, signal) != 1) sigaddset(&early, signal);
  return early;
}

// Takes the signals as they come through the self-pipe, passes on each
// meant for the child, and ends the way the child ended.
int wait_and_forward(Watch& watch, pid_t pid, std::string_view program, const HeldSignals& signals, sigset_t early) {
  // Held until now: whatever came while the child started is taken now.
  if (sigprocmask(SIG_UNBLOCK, &signals.held, nullptr) != 0) return give_up(watch, pid, kCannotWait, program, errno);
  for (;;) {
    unsigned char taken[256];
    const ssize_t got = read_some(signals_read, taken, sizeof taken);
    if (got <= 0) return give_up(watch, pid, kCannotWait, program, got < 0 ? errno : EIO);
    for (ssize_t i = 0; i < got; ++i) {
      const int signal = taken[i];
      if (signal == SIGCHLD) continue;
      const bool came_early = sigismember(&early, signal) == 1;
      if (came_early) sigdelset(&early, signal);
      if (came_early || passed_on(signal)) kill(pid, signal);
    }
    if (ended(pid)) return end_like(watch.child_ended(pid));
  }
}

}  // namespace

int run_child(const ChildCommand& command, const HeldSignals& signals) {
  const std::string_view program = command.program;
  const Candidates paths = candidates(command);
  Watch watch;
  if (!watch.start()) return cannot_start(program, errno);
  Handshake handshake;
  if (!handshake.open()) {
    const int err = errno;
    watch.finish(0);
    return cannot_start(program, err);
  }

  sigset_t before;
  const pid_t pid = start_child(command, paths, signals, handshake.child_ends(), before);
  const int start_error = errno;
  handshake.forked();
  if (pid < 0) {
    watch.finish(0);
    return cannot_start(program, start_error);
  }
  // The watcher first, then the word to go.
  if (!watch.guard(pid) || !handshake.go()) return give_up(watch, pid, kCannotRun, program, errno);
  sigset_t reached;
  const int err = handshake.outcome(reached);
  if (err != 0) {
    watch.finish(pid);
    return cannot_start(program, err);
  }
  return wait_and_forward(watch, pid, program, signals, early_ones(before, reached));
}
