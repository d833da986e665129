// Runs a program as a child process with pipes on all three standard streams,
// the way an IDE runs its upload tool, and collects what it wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What the shim writes on standard output before it relays a call, and what
// the stand-in for AVRDUDE writes there when it runs.
inline const std::string kNotice = "Running AVRDUDE...\n";
inline const std::string kMarker = "stand-in ran\n";

struct RunOptions {
  std::vector<std::string> env;  // "NAME=value", added to or replacing the inherited environment
  std::string cwd;               // working directory of the child; empty: this process's own
  std::string input;             // written to the child's standard input, then closed
  std::vector<int> ignore;       // signals the child starts with ignored
  std::vector<int> block;        // signals the child starts with blocked
  // Above 0: the child may have this many processes of its own at once, so
  // that a runaway cannot take the machine; as root it runs as a uid of its
  // own, since root is never capped.
  int max_processes = 0;
  bool no_reader = false;   // standard output a pipe whose reader has gone
  std::vector<int> closed;  // standard streams the child starts with closed
  std::vector<int> cpus;    // the CPUs the child may run on; empty: this process's
};

struct RunResult {
  std::string out;
  std::string err;
  int status = 0;  // raw wait status
};

// The shim may be built for another architecture and tested through an
// emulator (qemu-user), which starts the host's programs natively. Then this
// gives the emulator's argument vector that runs the shim with the given one;
// an empty vector cannot be expressed and is returned unchanged. The file
// started is exe, or else argv[0] where that is the shim.
bool shim_is_emulated();
std::vector<std::string> shim_invocation(const std::vector<std::string>& argv, const std::string& exe = "");

// Puts the shim under test at path as a file of its own (a hard link where
// the file system allows, else a copy): the shim finds its programs beside
// its own file, links followed, so a link to it would find them elsewhere.
void place_shim(const std::string& path);

// The exit code a shell would report: the exit status, or 128+N for signal N.
int shell_code(int status);

// A child in a process group of its own, so that a test can signal the group
// as a terminal would.
class Process {
 public:
  // argv is the whole argument vector, its first element included; an empty
  // one gives the child an argument count of 0.
  Process(const std::string& exe, const std::vector<std::string>& argv, const RunOptions& options = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  void signal_group(int signal) const;
  // Waits for the exit alone, leaving the pipes to finish(); false on a
  // timeout.
  bool wait_exit(int timeout_s = 30);
  // Reads standard output until it holds text, keeping it for finish();
  // false on a timeout or an early end.
  bool wait_output(const std::string& text, int timeout_s = 10);
  // Feeds the input, drains both output pipes and waits for the exit; a child
  // still running after timeout_s seconds is killed and the test fails.
  RunResult finish(int timeout_s = 30);

 private:
  pid_t pid_ = -1;  // also the id of the child's process group
  bool waited_ = false;
  int status_ = 0;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::string out_so_far_;
};

RunResult run(const std::string& exe, const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "shim");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the process is still there, and not a zombie, after up to
// timeout_ms: true means it outlived the wait.
bool still_running(pid_t pid, int timeout_ms = 1000);

// A file of /proc, which goes as its process ends, maybe while it is read
// (a stream would throw then): what could be read, "" where nothing could.
std::string read_proc(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool wait_for_file(const std::string& path, int timeout_s = 10);

// Joins the elements, each followed by a NUL byte: the stand-ins' record format.
std::string nul_joined(const std::vector<std::string>& elements);
