// Whatever the caller does to the process it started, it must see what it
// would see had it started AVRDUDE itself. Each scenario runs twice, once
// calling the stand-in directly and once through the shim, and the two runs
// must end alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "shim_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kForwardedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// How a started process ended, as its caller can tell: an exit code or a
// signal. Whether a core was written is left out.
std::string ending(int status) {
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

struct Outcome {
  std::string ending;
  bool child_outlived = false;
  std::string caught;  // what a child that counts signals printed, if it did
  bool child_started = false;
};

// What a counting stand-in printed: its "caught SIGxxx xN" lines.
std::string caught_in(const std::string& out) {
  const size_t at = out.find("caught ");
  return at == std::string::npos ? "" : out.substr(at);
}

// The child's pid from the file it writes first thing; 0, and a failed
// check, when it never came.
pid_t child_pid(const std::string& pid_file) {
  if (!wait_for_file(pid_file, 10)) {
    ADD_FAILURE() << "the child never started: no " << pid_file;
    return 0;
  }
  for (int tries = 0; tries < 2000; ++tries) {
    const std::string text = read_file(pid_file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the child's pid never came whole: " << pid_file;
  return 0;
}

// Starts argv as the controlling process of a new pseudo-terminal, from a
// known state: every signal at its default, none blocked. Its standard
// output goes to out_file when one is named.
pid_t start_on_terminal(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& cwd,
                        const std::string& out_file, int& master) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = out_file.empty() ? STDOUT_FILENO : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  return pid;
}

// Waits up to 20 s for the process on the terminal to end, reading what the
// terminal shows so that it never blocks on a full one; closes the master.
int wait_draining(pid_t pid, int master) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    char buffer[256];
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0 && read(master, buffer, sizeof buffer) <= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(master);
  return status;
}

enum Caller {
  kNothing,
  kSignalPid,
  kSignalGroup,
  // Through the shim: while the child's start is held up (by strace), so
  // that the signal comes before there is a child. Directly: to the pid.
  kSignalBeforeStart,
};

struct Case {
  const char* name;
  std::vector<std::string> env;
  Caller caller;
  int signal;
  std::string ending;  // how both runs end
  bool no_reader = false;
  std::vector<int> ignore = {};  // by the caller, for the process it starts
  std::vector<int> block = {};
};

class ProcessControl : public ShimFixture {
 protected:
  // One run: through the shim, or the stand-in started directly under the
  // name the shim would give it.
  Outcome run_once(bool through_shim, const Case& c) {
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    std::vector<std::string> all_env = c.env;
    all_env.push_back("STAND_IN_PID=" + pid_file);
    // LeakSanitizer cannot work in a process that strace traces.
    if (through_shim && c.caller == kSignalBeforeStart) all_env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    RunOptions opts = options(all_env);
    opts.no_reader = c.no_reader;
    opts.ignore = c.ignore;
    opts.block = c.block;
    std::string exe = through_shim ? shim : STAND_IN_PATH;
    std::vector<std::string> argv{through_shim ? shim : relay, "-v"};
    const bool before_start = through_shim && c.caller == kSignalBeforeStart;
    if (before_start) {
      // -D keeps the shim the process started here, under this pid.
      const std::string starts = "clone,clone3,fork,vfork";
      argv.insert(argv.begin(), {STRACE_PATH, "-D", "-o", "/dev/null", "-e", "trace=" + starts, "-e",
                                 "inject=" + starts + ":delay_enter=1500000"});
      exe = STRACE_PATH;
    }
    Process started(exe, argv, opts);

    Outcome outcome;
    // The notice is written just before the start, which strace holds up.
    if (before_start) {
      EXPECT_TRUE(started.wait_output("Running AVRDUDE...\n")) << "no notice";
    }
    pid_t child = before_start ? 0 : child_pid(pid_file);
    if (c.caller == kSignalPid || c.caller == kSignalBeforeStart) kill(started.pid(), c.signal);
    if (c.caller == kSignalGroup) started.signal_group(c.signal);
    if (before_start) child = child_pid(pid_file);
    outcome.child_started = child > 0;
    EXPECT_TRUE(started.wait_exit(20)) << "still running";
    outcome.child_outlived = child > 0 && still_running(child);
    if (outcome.child_outlived) kill(child, SIGKILL);
    const RunResult r = started.finish(5);
    outcome.ending = ending(r.status);
    outcome.caught = caught_in(r.out);
    return outcome;
  }
};

TEST_F(ProcessControl, TheCallerSeesWhatItWouldSeeCallingTheChildDirectly) {
  const std::vector<std::string> sleeping{"STAND_IN_SLEEP_MS=5000"};
  const std::vector<std::string> counting{"STAND_IN_SLEEP_MS=5000", "STAND_IN_CATCH=1"};
  const std::vector<Case> cases{
      {"exit 0", {}, kNothing, 0, "exit 0"},
      {"exit 3", {"STAND_IN_EXIT=3"}, kNothing, 0, "exit 3"},
      {"child dies of SIGTERM", {"STAND_IN_RAISE=15"}, kNothing, 0, "signal Terminated"},
      {"child dies of SIGSEGV", {"STAND_IN_RAISE=11"}, kNothing, 0, "signal Segmentation fault"},
      {"caller sends SIGTERM", sleeping, kSignalPid, SIGTERM, "signal Terminated"},
      {"caller sends SIGHUP", sleeping, kSignalPid, SIGHUP, "signal Hangup"},
      {"caller sends SIGINT", sleeping, kSignalPid, SIGINT, "signal Interrupt"},
      {"caller sends SIGQUIT", sleeping, kSignalPid, SIGQUIT, "signal Quit"},
      {"caller sends SIGINT to a child that counts it", counting, kSignalPid, SIGINT, "exit 0"},
      {"caller sends SIGUSR2 to a child that counts it", counting, kSignalPid, SIGUSR2, "exit 0"},
      {"caller sends SIGKILL", sleeping, kSignalPid, SIGKILL, "signal Killed"},
      {"caller sends SIGTERM to the whole group", sleeping, kSignalGroup, SIGTERM, "signal Terminated"},
      // A signal the caller ignored at the start and sends later reaches a
      // child that catches it for itself, as it does directly.
      {"SIGINT ignored at start, then sent, counted by the child",
       counting,
       kSignalPid,
       SIGINT,
       "exit 0",
       false,
       {SIGINT}},
      {"SIGHUP ignored at start, then sent, counted by the child",
       counting,
       kSignalPid,
       SIGHUP,
       "exit 0",
       false,
       {SIGHUP}},
      {"SIGQUIT ignored at start, sent to the group",
       {"STAND_IN_SLEEP_MS=300"},
       kSignalGroup,
       SIGQUIT,
       "exit 0",
       false,
       {SIGQUIT}},
      // Held by the shim until the child is there, then passed on; the child
      // starts with it blocked, as the shim was given it, so that it is
      // counted once the child's handler is in place.
      {"SIGUSR1 before the child has started", counting, kSignalBeforeStart, SIGUSR1, "exit 0", false, {}, {SIGUSR1}},
      {"SIGTERM before the child has started", counting, kSignalBeforeStart, SIGTERM, "exit 0", false, {}, {SIGTERM}},
      {"standard output has no reader", {}, kNothing, 0, "signal Broken pipe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // strace would hold up the emulator, not the shim.
    if (c.caller == kSignalBeforeStart && shim_is_emulated()) continue;
    if (c.caller == kSignalBeforeStart && *STRACE_PATH == '\0') {
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << "needs strace";
      continue;
    }
    const Outcome direct = run_once(false, c);
    const Outcome shimmed = run_once(true, c);
    EXPECT_EQ(direct.ending, c.ending);
    EXPECT_EQ(shimmed.ending, direct.ending);
    EXPECT_TRUE(direct.child_started);
    EXPECT_TRUE(shimmed.child_started) << "the upload must happen";
    EXPECT_FALSE(shimmed.child_outlived) << "the child must not outlive the shim";
    EXPECT_EQ(shimmed.caught, direct.caught);
  }
}

TEST_F(ProcessControl, AGroupSignalFromAnotherProcessReachesACountingChildOnceOrTwice) {
  // The shim passes on what reaches it, and a signal to the whole group
  // reaches the child as well: the child may count it twice (two pending
  // ones merge into one). The README says so; this keeps it at that.
  const std::vector<std::string> counting{"STAND_IN_SLEEP_MS=5000", "STAND_IN_CATCH=1"};
  const Case cases[] = {
      {"group SIGUSR1", counting, kSignalGroup, SIGUSR1, "exit 0"},
      {"group SIGINT, ignored at start", counting, kSignalGroup, SIGINT, "exit 0", false, {SIGINT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = std::string("caught SIG") + sigabbrev_np(c.signal) + " x1\n";
    const std::string twice = std::string("caught SIG") + sigabbrev_np(c.signal) + " x2\n";
    const Outcome direct = run_once(false, c);
    const Outcome shimmed = run_once(true, c);
    EXPECT_EQ(direct.caught, once);
    EXPECT_TRUE(shimmed.caught == once || shimmed.caught == twice) << shimmed.caught;
    EXPECT_EQ(shimmed.ending, "exit 0");
  }
}

// The streams, the signals and the child's own stops, each in a way that an
// IDE or a shell can bring about.
class Child : public ShimFixture {
 protected:
  // The shim started with the options, and its child's pid once it runs.
  pid_t start(std::unique_ptr<Process>& shim_process, std::vector<std::string> env,
              const std::vector<int>& closed = {}) {
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    env.push_back("STAND_IN_PID=" + pid_file);
    RunOptions opts = options(env);
    opts.closed = closed;
    shim_process = std::make_unique<Process>(shim, std::vector<std::string>{shim, "-v"}, opts);
    return child_pid(pid_file);
  }
};

TEST_F(Child, StandardStreamsClosedByTheCallerStayTheChildsAndTheShimsPipesKeepOff) {
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE(closed.size() == 2 ? "stdin and stdout closed" : "all three closed");
    std::unique_ptr<Process> shimmed;
    start(shimmed, {"STAND_IN_EXIT=3"}, closed);
    ASSERT_TRUE(shimmed->wait_exit(20));
    EXPECT_EQ(ending(shimmed->finish(5).status), "exit 3");
  }
  // With all three closed, the watcher still takes the child down with a
  // killed shim.
  std::unique_ptr<Process> shimmed;
  const pid_t child = start(shimmed, {"STAND_IN_SLEEP_MS=5000"}, {0, 1, 2});
  ASSERT_GT(child, 0);
  kill(shimmed->pid(), SIGKILL);
  EXPECT_TRUE(shimmed->wait_exit(10));
  EXPECT_FALSE(still_running(child, 2000)) << "the child outlived a killed shim";
  kill(child, SIGKILL);
  shimmed->finish(5);
}

TEST_F(Child, AFloodOfSignalsIsPassedOnAndTheShimStillEndsWithTheChildsCode) {
  std::unique_ptr<Process> shimmed;
  ASSERT_GT(start(shimmed, {"STAND_IN_CATCH=all", "STAND_IN_SLEEP_MS=1000", "STAND_IN_EXIT=7"}), 0);
  const pid_t pid = shimmed->pid();
  // Four senders, for longer than the child runs. The shim is not reaped
  // before they stop, so its pid is never another's.
  std::vector<std::thread> senders;
  senders.reserve(4);
  const auto flood_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int sender = 0; sender < 4; ++sender)
    senders.emplace_back([&] {
      for (unsigned n = 0; std::chrono::steady_clock::now() < flood_end; ++n) kill(pid, kForwardedSignals[n % 6]);
    });
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(shimmed->wait_exit(10)) << "the shim did not end after the flood";
  EXPECT_EQ(ending(shimmed->finish(5).status), "exit 7");
}

// Standard output a pipe that is full and never read: the notice waits, and
// an IDE's stop (SIGTERM) then ends the shim at once, before any child
// exists, as it ends AVRDUDE waiting to write its first line.
TEST_F(Child, AStopWhileTheNoticeWaitsOnAFullPipeEndsTheCallAsDirectly) {
  for (const bool through_shim : {false, true}) {
    SCOPED_TRACE(through_shim ? "through the shim" : "directly");
    fs::remove(record_path);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(out[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    std::string program = through_shim ? shim : STAND_IN_PATH;
    std::vector<std::string> argv{through_shim ? shim : relay, "-v"};
    if (through_shim && shim_is_emulated()) {
      argv = shim_invocation(argv);
      program = SHIM_EMULATOR;
    }
    const std::string record = "STAND_IN_RECORD=" + record_path;
    const pid_t pid = fork();
    if (pid == 0) {
      for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      putenv(const_cast<char*>(record.c_str()));
      std::vector<char*> args(argv.size() + 1, nullptr);
      for (size_t i = 0; i < argv.size(); ++i) args[i] = argv[i].data();
      if (dup2(out[1], STDOUT_FILENO) < 0) _exit(126);
      execv(program.c_str(), args.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 300 && ended == 0; ++tries) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(out[0]);
    EXPECT_EQ(ended, pid) << "still running 3 s after SIGTERM";
    EXPECT_EQ(ending(status), "signal Terminated");
    EXPECT_FALSE(fs::exists(record_path)) << "a child started";
  }
}

TEST_F(Child, AStoppedAndContinuedChildIsWaitedForToItsEnd) {
  std::unique_ptr<Process> shimmed;
  const pid_t child = start(shimmed, {"STAND_IN_SLEEP_MS=1000", "STAND_IN_EXIT=5"});
  ASSERT_GT(child, 0);
  kill(child, SIGSTOP);
  EXPECT_TRUE(still_running(shimmed->pid(), 500)) << "the shim ended with a stopped child";
  kill(child, SIGCONT);
  ASSERT_TRUE(shimmed->wait_exit(20));
  EXPECT_EQ(ending(shimmed->finish(5).status), "exit 5");
}

// The shim as the foreground of a terminal, its child counting signals: the
// terminal's Ctrl-C reaches the child once, and so does a SIGINT that
// another process sends to the shim alone. The POSIX start cannot tell that
// one from the terminal's (macOS does not say who sent a signal) and does
// not pass it on: a known difference, marked as such, so that a start that
// mends it fails here until the mark goes.
class Foreground : public ShimFixture {};

TEST_F(Foreground, TheTerminalsSignalsReachTheChildOnce) {
  const bool knows_sender = std::string_view(SHIM_CHILD_START) == "linux";
  struct Row {
    const char* name;
    bool typed;             // Ctrl-C on the terminal, or kill() of the shim alone
    bool known_difference;  // not passed on, as AVRDUDE started directly would get it
  };
  const Row rows[] = {
      {"Ctrl-C", true, false},
      {"SIGINT from another process", false, !knows_sender},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    std::vector<std::string> env = options().env;
    env.push_back("STAND_IN_PID=" + pid_file);
    env.emplace_back("STAND_IN_SLEEP_MS=1500");
    env.emplace_back("STAND_IN_CATCH=1");
    int master = -1;
    const pid_t pid = start_on_terminal(shim_invocation({shim, "-v"}), env, dir.path(), dir / "out", master);
    ASSERT_GT(child_pid(pid_file), 0);
    if (row.typed) {
      const char ctrl_c = '\x03';
      EXPECT_EQ(write(master, &ctrl_c, 1), 1);
    } else {
      kill(pid, SIGINT);
    }
    const int status = wait_draining(pid, master);
    EXPECT_EQ(ending(status), "exit 0");
    const std::string caught = caught_in(read_file(dir / "out"));
    if (row.known_difference)
      EXPECT_EQ(caught, "") << "the known difference is mended: take its mark away";
    else
      EXPECT_EQ(caught, "caught SIGINT x1\n");
  }
}

// A Ctrl-C typed while the shim has written its notice but its child does
// not exist yet (strace holds up the child's creation): the child, once it
// is there, gets it, and the call ends by it as the direct call does.
TEST_F(Foreground, ACtrlCBeforeTheChildExistsReachesTheChild) {
  if (shim_is_emulated()) GTEST_SKIP() << "strace would hold up the emulator, not the shim";
  if (*STRACE_PATH == '\0') {
    if (std::getenv("CI") != nullptr) FAIL() << "needs strace";
    GTEST_SKIP() << "needs strace";
  }
  const std::string starts = "clone,clone3,fork,vfork";
  // -DDD: the tracer in a session of its own, where no Ctrl-C reaches it.
  const std::vector<std::vector<std::string>> calls{
      {relay, "-v"},
      {STRACE_PATH, "-DDD", "-o", "/dev/null", "-e", "trace=" + starts, "-e",
       "inject=" + starts + ":delay_enter=1500000", shim, "-v"},
  };
  for (const auto& argv : calls) {
    const bool through_shim = argv[0] != relay;
    SCOPED_TRACE(through_shim ? "through the shim" : "directly");
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    std::vector<std::string> env = options().env;
    env.push_back("STAND_IN_PID=" + pid_file);
    env.emplace_back("STAND_IN_SLEEP_MS=5000");
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    int master = -1;
    const std::string out = dir / "out";
    fs::remove(out);
    const pid_t pid = start_on_terminal(argv, env, dir.path(), out, master);
    if (through_shim) {
      // The notice is out, and the child's creation held up.
      for (int tries = 0; tries < 1000 && read_file(out).empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(read_file(out), "Running AVRDUDE...\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(fs::exists(pid_file)) << "the child was there already";
    } else {
      ASSERT_GT(child_pid(pid_file), 0);
    }
    const char ctrl_c = '\x03';
    EXPECT_EQ(write(master, &ctrl_c, 1), 1);
    const int status = wait_draining(pid, master);
    EXPECT_EQ(ending(status), "signal Interrupt");
  }
}

// A bash loop of three calls on a real terminal, with Ctrl-C typed during
// the first: what bash does next depends on how the call ended.
class Terminal : public ShimFixture {
 protected:
  // Whether the process sleeps: bash, once its command runs, in its wait
  // for it. A Ctrl-C that reaches bash before it waits (it can be slow to
  // get there on a busy machine, while the command already runs) ends bash,
  // whatever the command does with its own.
  static bool waiting(pid_t pid) {
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 4, ") S ") == 0;
  }

  struct Session {
    std::string screen;
    std::string ending;
  };

  Session ctrl_c_in_loop(const std::vector<std::string>& command, bool child_handles_it) {
    const std::string script =
        "for i in 1 2 3; do STAND_IN_SLEEP_MS=$(( i == 1 ? 10000 : 0 )) \"$@\" -v; echo \"call $i: $?\"; done; "
        "echo loop done";
    std::vector<std::string> bash_args{"/bin/bash", "-c", script, "bash"};
    bash_args.insert(bash_args.end(), command.begin(), command.end());
    std::vector<std::string> env_strings = options().env;
    env_strings.emplace_back("TERM=dumb");
    if (child_handles_it) env_strings.emplace_back("STAND_IN_CATCH=1");
    int master = -1;
    const pid_t pid = start_on_terminal(bash_args, env_strings, dir.path(), "", master);
    Session session;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!typed && access(record_path.c_str(), F_OK) == 0 && waiting(pid)) {
        const char ctrl_c = '\x03';
        EXPECT_EQ(write(master, &ctrl_c, 1), 1);
        typed = true;
      }
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: every writer of the terminal has gone
        session.screen.append(buffer, static_cast<size_t>(n));
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    session.ending = ending(status);
    return session;
  }
};

TEST_F(Terminal, CtrlCStopsTheScriptOnlyWhenTheChildDiesOfIt) {
  fs::create_symlink(STAND_IN_PATH, dir / "direct");
  // A Ctrl-C passed on as well as typed is counted twice only when the
  // child has taken the first before the second comes: a few rounds show it.
  for (const bool handles : {false, true, true, true, true}) {
    SCOPED_TRACE(handles ? "child handles SIGINT" : "child dies of SIGINT");
    fs::remove(record_path);
    const Session direct = ctrl_c_in_loop({dir / "direct"}, handles);
    fs::remove(record_path);
    const Session shimmed = ctrl_c_in_loop(shim_invocation({shim}), handles);
    if (handles) {
      for (const Session* s : {&direct, &shimmed}) {
        EXPECT_NE(s->screen.find("caught SIGINT x1\r\n"), std::string::npos) << s->screen;
        EXPECT_NE(s->screen.find("call 3: 0\r\nloop done"), std::string::npos) << s->screen;
        EXPECT_EQ(s->ending, "exit 0");
      }
    } else {
      for (const Session* s : {&direct, &shimmed}) {
        EXPECT_EQ(s->screen.find("call "), std::string::npos) << "the loop must stop: " << s->screen;
        EXPECT_EQ(s->ending, "signal Interrupt");
      }
    }
  }
}

// The program as the controlling process of a terminal that goes away, as
// under "xterm -e" or "ssh -t" when the window is closed mid-upload: the
// kernel tells the session's leader alone.
class Hangup : public ShimFixture {
 protected:
  struct Result {
    std::string ending;
    std::string caught;
    bool child_started = false;
    bool child_outlived = false;
  };

  Result close_terminal_under(const std::vector<std::string>& argv, bool counting) {
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    const std::string out_file = dir / "out";
    std::vector<std::string> env_strings = options().env;
    env_strings.push_back("STAND_IN_PID=" + pid_file);
    env_strings.emplace_back("STAND_IN_SLEEP_MS=5000");
    if (counting) env_strings.emplace_back("STAND_IN_CATCH=1");
    int master = -1;
    // What the child prints goes to a file, which outlives the terminal.
    const pid_t pid = start_on_terminal(argv, env_strings, dir.path(), out_file, master);
    Result result;
    const pid_t child = child_pid(pid_file);
    result.child_started = child > 0;
    close(master);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "still running";
        kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.ending = ending(status);
    result.child_outlived = child > 0 && still_running(child);
    if (result.child_outlived) kill(child, SIGKILL);
    result.caught = caught_in(read_file(out_file));
    return result;
  }
};

TEST_F(Hangup, ReachesTheChildAndEndsTheCallAsItWouldDirectly) {
  for (const bool counting : {false, true}) {
    SCOPED_TRACE(counting ? "child counts SIGHUP" : "child dies of SIGHUP");
    const Result direct = close_terminal_under({relay, "-v"}, counting);
    const Result shimmed = close_terminal_under(shim_invocation({shim, "-v"}), counting);
    EXPECT_EQ(direct.ending, counting ? "exit 0" : "signal Hangup");
    EXPECT_EQ(direct.caught, counting ? "caught SIGHUP x1\n" : "");
    EXPECT_EQ(shimmed.ending, direct.ending);
    EXPECT_EQ(shimmed.caught, direct.caught);
    EXPECT_TRUE(shimmed.child_started);
    EXPECT_FALSE(shimmed.child_outlived);
  }
}

// A non-interactive shell that leads the session runs the program, as under
// "xterm -e sh -c ..." or "ssh -t host cmd": when the terminal goes, the
// kernel hangs up the shell, and once it has ended, the terminal's whole
// foreground group, the child included, which hears it once.
TEST_F(Hangup, UnderASessionLeadingShellReachesTheChildOnce) {
  const auto under_shell = [](std::vector<std::string> program) {
    program.insert(program.begin(), {"/bin/sh", "-c", R"("$0" "$@"; exit $?)"});
    return program;
  };
  const Result direct = close_terminal_under(under_shell({relay, "-v"}), true);
  const Result shimmed = close_terminal_under(under_shell(shim_invocation({shim, "-v"})), true);
  EXPECT_EQ(direct.caught, "caught SIGHUP x1\n");
  EXPECT_EQ(shimmed.caught, direct.caught);
  EXPECT_EQ(shimmed.ending, direct.ending);
  EXPECT_TRUE(shimmed.child_started);
}

}  // namespace
