// The start that both POSIX starts share: the signals as this process was
// given them, the programs to try, the handshake with the child, and ending
// the way the child ended. The Linux and macOS sources keep only what
// differs: how the child's life is tied to this process, and how the wait
// is done. Internal to the shim.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include "buffer.h"
#include "messages.h"
#include "start.h"

namespace posix_start {

// What another process may send to stop an upload.
constexpr int kForwarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// Takes note of what this process was given, blocks the held signals, sets
// SIGCHLD to its default (an ignored one would have the kernel reap the
// child unseen) and ignores SIGPIPE.
HeldSignals hold_given();

// Says that the shim could not set up what it names, and ends with 126.
[[noreturn]] void fail_setup(const char* what);

using ::kCannotRun;
constexpr std::string_view kCannotWait = "upload_shim: cannot wait for '";
void report(std::string_view what, std::string_view path, int err);

// The child could not be started: says why, and gives the exit code, 127
// for a program that is not there, 126 for any other reason.
int cannot_start(std::string_view program, int err);

// A call made again for as long as a signal interrupts it; its last result.
template <typename Call>
auto retried(Call call) -> decltype(call()) {
  decltype(call()) result;
  while ((result = call()) < 0 && errno == EINTR) {
  }
  return result;
}

// A pipe's two ends, closed by exec and above the standard streams (below);
// none, with errno saying why, where it cannot be had.
bool cloexec_pipe(int ends[2]);

// A pipe whose ends are closed by exec and lie above the standard streams,
// which the shim's pipes may never be: a caller that closed one must find
// it closed in the child too, and no notice may go into a pipe. Each end is
// closed once: by hand where the order matters, and whatever is left when
// it goes. (Plain calls: the shim has no C++ run-time to lean on.)
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  // Both ends, or none with errno saying why.
  bool open();
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(int end);
  int ends_[2] = {-1, -1};
};

// The files execvp would try, in its order, one after another with a NUL
// after each: the path itself, or each PATH entry joined with the name, an
// empty entry meaning the current directory.
struct Candidates {
  Buffer<char> storage;  // empty when the path is the one candidate
  const char* first;
  size_t count;
};
Candidates candidates(const ChildCommand& command);

// The ends of the handshake's pipes, as the child is handed them: plain
// numbers in a copy of its own. A child that shares this process's memory
// may change none of it, nor read what this process changes meanwhile.
struct ChildEnds {
  int go_read;
  int go_write;
  int errors_read;
  int errors_write;
};

// The start's handshake with the child. The child waits for a one-byte
// word to go, which this process sends once it has taken what reached it
// before then; the child then writes back which held signals reached it
// since it came to be (they wait there, blocked), restores the signals as
// given and execs each candidate in turn, as execvp does. The error that
// ends that comes back too; a successful exec closes the pipe.
class Handshake {
 public:
  // Both pipes, before the child; false with errno saying why.
  bool open();
  // What the child is handed.
  ChildEnds child_ends() const { return {go_.read_end(), go_.write_end(), errors_.read_end(), errors_.write_end()}; }

  // In this process, once the child is there: the child's ends closed.
  void forked();
  // Tells the child to go; false with errno saying why.
  bool go();
  // Which held signals reached the child before it looked (none where it
  // wrote nothing), and the error that kept it from its program: 0 where
  // its exec closed the pipe.
  int outcome(sigset_t& reached);

 private:
  Pipe go_;
  Pipe errors_;
};

// In the child: waits for the word, and ends the child (127) where it never
// comes, this process having gone. Closes the child's copies of this
// process's ends, and writes no memory but its own stack.
void wait_for_go(const ChildEnds& ends);
// In the child, told to go: err is an error that came before, which is
// reported instead of the exec.
[[noreturn]] void exec_program(const ChildEnds& ends, char** argv, const Candidates& paths, const HeldSignals& signals,
                               int err);

// Ends this process as the child ended: its exit code, or the signal that
// killed it, without a core file of its own.
int end_like(int status);

}  // namespace posix_start
