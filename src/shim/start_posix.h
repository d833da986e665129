// What the two ways of starting the child on a POSIX system share: the
// signals as this process was given them, the messages, the program files to
// try, and ending the way the child ended. Internal to the shim.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <initializer_list>
#include <string_view>

#include "buffer.h"
#include "messages.h"
#include "start.h"

namespace posix_start {

// What another process may send to stop an upload.
constexpr int kForwarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// The signals of the start, in one place.
struct Signals {
  // As this process was started, for the child to start the same way.
  struct Given {
    sigset_t mask;
    sigset_t ignored;  // of the forwarded signals
    struct sigaction sigpipe;
    struct sigaction sigchld;
  } given;
  // The forwarded signals, and SIGCHLD: blocked from just before the child's
  // start, so that none is lost or acted on before the child is there.
  sigset_t held;
};
extern Signals start_signals;

// Takes note of what this process was given, blocks the held signals, sets
// SIGCHLD to its default (an ignored one would have the kernel reap the
// child unseen) and ignores SIGPIPE.
void hold_given();

// Says that the shim could not set up what it names, and ends with 126.
[[noreturn]] void fail_setup(const char* what);

using ::kCannotRun;
constexpr std::string_view kCannotWait = "upload_shim: cannot wait for '";
void report(std::string_view what, std::string_view path, int err);

// The files execvp would try, in its order, one after another with a NUL
// after each: the path itself, or each PATH entry joined with the name, an
// empty entry meaning the current directory.
struct Candidates {
  Buffer<char> storage;  // empty when the path is the one candidate
  const char* first;
  size_t count;
};
Candidates candidates(const ChildCommand& command);

// In the child, once told to go: writes to fd which held signals have
// reached it since it came to be (they wait there, blocked), restores the
// dispositions and the mask this process was given, and execs each
// candidate in turn, as execvp does; the error that ends that (or err, one
// that came before) is written to fd, and the child ends. What reached
// this process but not the child came before the child was there, and is
// passed on whoever sent it: the terminal's Ctrl-C in the first moment too.
[[noreturn]] void exec_or_report(char** argv, const Candidates& paths, int fd, int err);
// Reads the held signals that exec_or_report wrote; none when the child
// wrote nothing.
void read_pending(int fd, sigset_t& reached);

// Moves a new pipe's ends, closed by exec, above the standard streams, which
// the shim's pipes may never be: a caller that closed one must find it
// closed in the child too, and no notice may go into a pipe. On failure both
// ends are closed and errno says why.
bool above_standard(int ends[2]);

// Ends this process as the child ended: its exit code, or the signal that
// killed it, without a core file of its own.
int end_like(int status);

}  // namespace posix_start
