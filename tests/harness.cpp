#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// How many processes (threads too: the kernel counts each against
// RLIMIT_NPROC) the user runs now.
long tasks_of(uid_t uid) {
  long tasks = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::istringstream status(read_proc(it->path() / "status"));
    std::string line;
    bool theirs = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) theirs = std::stol(line.substr(4)) == static_cast<long>(uid);
      if (line.rfind("Threads:", 0) == 0 && theirs) tasks += std::stol(line.substr(8));
    }
  }
  return tasks;
}

// A process count of the child's own, whatever else the machine runs: as
// root a uid that no one else runs as (root itself is never capped), as
// another user a user namespace of its own, in which the kernel counts only
// the child's processes against the cap. Where there is none to be had (in
// a chroot), the cap comes on top of what the user ran at the start, with
// room for what parallel tests start meanwhile. Plain calls only: the
// child of a fork in a threaded test runner.
bool cap_processes(long cap, long users_tasks) {
  rlimit processes{static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
  if (geteuid() == 0) {
    const auto alone = static_cast<uid_t>(0x50000000U + static_cast<unsigned>(getpid()));
    return setgroups(0, nullptr) == 0 && setgid(alone) == 0 && setuid(alone) == 0 &&
           setrlimit(RLIMIT_NPROC, &processes) == 0;
  }
  if (unshare(CLONE_NEWUSER) != 0)
    processes.rlim_cur = processes.rlim_max = static_cast<rlim_t>(cap + users_tasks + 200);
  return setrlimit(RLIMIT_NPROC, &processes) == 0;
}

void check(int err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item(*entry);
    const std::string name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& e : extra) replaced = replaced || e.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(item);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The shim itself, or a copy of it that place_shim made.
bool is_shim(const std::string& exe) {
  std::error_code failed;
  if (std::filesystem::equivalent(exe, SHIM_PATH, failed)) return true;
  const auto size = std::filesystem::file_size(exe, failed);
  return !failed && size == std::filesystem::file_size(SHIM_PATH, failed) && !failed &&
         read_file(exe) == read_file(SHIM_PATH);
}

}  // namespace

bool shim_is_emulated() { return *SHIM_EMULATOR != '\0'; }

std::vector<std::string> shim_invocation(const std::vector<std::string>& argv, const std::string& exe) {
  if (!shim_is_emulated() || argv.empty()) return argv;
  // The shim finds its programs beside the file it was started from.
  const std::string file = !exe.empty() ? exe : is_shim(argv[0]) ? argv[0] : SHIM_PATH;
  std::vector<std::string> result{SHIM_EMULATOR, "-0", argv[0], file};
  result.insert(result.end(), argv.begin() + 1, argv.end());
  return result;
}

void place_shim(const std::string& path) {
  std::error_code failed;
  std::filesystem::create_hard_link(SHIM_PATH, path, failed);
  if (failed) std::filesystem::copy_file(SHIM_PATH, path);
}

int shell_code(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Process::Process(const std::string& exe, const std::vector<std::string>& argv, const RunOptions& options)
    : input_(options.input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Gone before the child starts, so that its very first write fails.
  if (options.no_reader) {
    close(out[0]);
    out[0] = -1;
  }

  std::string program = exe;
  std::vector<std::string> args = argv;
  // (A relative path names a file in the folder the program starts in.)
  const std::string found = exe.find('/') != 0 && !options.cwd.empty() ? options.cwd + "/" + exe : exe;
  if (shim_is_emulated() && is_shim(found)) {
    args = shim_invocation(argv, exe);
    program = SHIM_EMULATOR;
  }
  std::vector<std::string> env = merged_env(options.env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(env);

  // Forked, not spawned: a signal the child must start ignoring is ignored in
  // the child alone. Ignoring SIGCHLD here instead, even for a moment, would
  // let the kernel reap a quick child unseen. An exec error comes back
  // through a pipe that a successful exec closes.
  const long users_tasks = options.max_processes > 0 && geteuid() != 0 ? tasks_of(getuid()) : 0;
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // Whatever this test runner inherited, the child starts from a known
    // state: every signal at its default but those named, none blocked, a
    // process group of its own.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
      const bool ignored = std::find(options.ignore.begin(), options.ignore.end(), signal) != options.ignore.end();
      action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
      sigaction(signal, &action, nullptr);
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : options.block) sigaddset(&mask, signal);
    bool ready = true;
    if (options.max_processes > 0) ready = cap_processes(options.max_processes, users_tasks);
    if (ready && !options.cpus.empty()) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      for (const int cpu : options.cpus) CPU_SET(cpu, &cpus);
      ready = sched_setaffinity(0, sizeof cpus, &cpus) == 0;
    }
    if (ready && sigprocmask(SIG_SETMASK, &mask, nullptr) == 0 && setpgid(0, 0) == 0 && dup2(in[0], 0) >= 0 &&
        dup2(out[1], 1) >= 0 && dup2(err[1], 2) >= 0 && (options.cwd.empty() || chdir(options.cwd.c_str()) == 0)) {
      for (const int fd : options.closed) close(fd);
      execve(program.c_str(), arg_ptrs.data(), env_ptrs.data());
    }
    const int error = errno;
    while (write(errors[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  close(errors[1]);
  int spawned = pid_ < 0 ? errno : 0;
  if (pid_ > 0) {
    ssize_t got = 0;
    while ((got = read(errors[0], &spawned, sizeof spawned)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof spawned)) {
      spawned = 0;
    } else {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  close(errors[0]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  check(spawned, ("spawn " + exe).c_str());
  if (input_.empty()) {
    close(in_);
    in_ = -1;
  }
}

Process::~Process() {
  // The whole group: anything the child left behind goes too.
  if (pid_ > 0) kill(-pid_, SIGKILL);
  if (!waited_ && pid_ > 0) waitpid(pid_, nullptr, 0);
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

void Process::signal_group(int signal) const { kill(-pid_, signal); }

bool Process::wait_exit(int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!waited_) {
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      waited_ = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

bool Process::wait_output(const std::string& text, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (out_ >= 0 && out_so_far_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n > 0) {
      out_so_far_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return out_so_far_.find(text) != std::string::npos;
}

RunResult Process::finish(int timeout_s) {
  RunResult result;
  result.out = out_so_far_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  size_t fed = 0;
  signal(SIGPIPE, SIG_IGN);
  while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
    const int left_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left_ms <= 0) {
      ADD_FAILURE() << "child " << pid_ << " still running after " << timeout_s << " s; killed";
      kill(-pid_, SIGKILL);
      break;
    }
    if (poll(fds, 3, left_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(in_, input_.data() + fed, input_.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR) || fed == input_.size()) {
        close(in_);
        in_ = -1;
      }
    }
  }
  if (!waited_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
  }
  result.status = status_;
  return result;
}

RunResult run(const std::string& exe, const std::vector<std::string>& argv, const RunOptions& options) {
  return Process(exe, argv, options).finish();
}

TempDir::TempDir(const std::string& tag) {
  std::string pattern = "/tmp/" + tag + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool still_running(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The state follows the command name, which is in parentheses.
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0) return false;
    if (std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string read_proc(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

bool wait_for_file(const std::string& path, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string nul_joined(const std::vector<std::string>& elements) {
  std::string joined;
  for (const auto& e : elements) {
    joined += e;
    joined += '\0';
  }
  return joined;
}
