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

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "shim_fixture.h"

namespace fs = std::filesystem;

namespace {

// How a started process ended, as its caller can tell: an exit code or a
// signal. Whether a core was written is left out.
std::string ending(int status) {
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

struct Outcome {
  std::string ending;
  bool child_outlived = false;
  std::string interrupts;  // what a child that counts SIGINTs printed, if it did
  bool child_started = false;
};

class ProcessControl : public ShimFixture {
 protected:
  enum Caller { kNothing, kSignalPid, kSignalGroup };

  // One run: through the shim, or the stand-in started directly under the
  // name the shim would give it.
  Outcome run_once(bool through_shim, const std::vector<std::string>& env, Caller caller, int signal, bool no_reader) {
    const std::string pid_file = dir / "child.pid";
    fs::remove(pid_file);
    std::vector<std::string> all_env = env;
    all_env.push_back("STAND_IN_PID=" + pid_file);
    RunOptions opts = options(all_env);
    opts.no_reader = no_reader;
    Process started(through_shim ? SHIM_PATH : STAND_IN_PATH, {through_shim ? shim : relay, "-v"}, opts);

    Outcome outcome;
    outcome.child_started = wait_for_file(pid_file, 5);
    // The pid is written first thing: wait until it is whole.
    pid_t child = 0;
    for (int tries = 0; outcome.child_started && child == 0 && tries < 1000; ++tries) {
      const std::string text = read_file(pid_file);
      if (!text.empty() && text.back() == '\n') child = std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (caller == kSignalPid) kill(started.pid(), signal);
    if (caller == kSignalGroup) started.signal_group(signal);
    EXPECT_TRUE(started.wait_exit(20)) << "still running";
    outcome.child_outlived = child > 0 && still_running(child);
    if (outcome.child_outlived) kill(child, SIGKILL);
    const RunResult r = started.finish(5);
    outcome.ending = ending(r.status);
    const size_t at = r.out.find("caught SIGINT");
    if (at != std::string::npos) outcome.interrupts = r.out.substr(at);
    return outcome;
  }
};

TEST_F(ProcessControl, TheCallerSeesWhatItWouldSeeCallingTheChildDirectly) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    Caller caller;
    int signal;
    bool no_reader;
    std::string ending;  // how both runs end
  };
  const std::vector<std::string> sleeping{"STAND_IN_SLEEP_MS=5000"};
  const std::vector<std::string> counting{"STAND_IN_SLEEP_MS=5000", "STAND_IN_CATCH_INT=1"};
  const std::vector<Case> cases{
      {"exit 0", {}, kNothing, 0, false, "exit 0"},
      {"exit 3", {"STAND_IN_EXIT=3"}, kNothing, 0, false, "exit 3"},
      {"child dies of SIGTERM", {"STAND_IN_RAISE=15"}, kNothing, 0, false, "signal Terminated"},
      {"child dies of SIGSEGV", {"STAND_IN_RAISE=11"}, kNothing, 0, false, "signal Segmentation fault"},
      {"caller sends SIGTERM", sleeping, kSignalPid, SIGTERM, false, "signal Terminated"},
      {"caller sends SIGHUP", sleeping, kSignalPid, SIGHUP, false, "signal Hangup"},
      {"caller sends SIGINT", sleeping, kSignalPid, SIGINT, false, "signal Interrupt"},
      {"caller sends SIGQUIT", sleeping, kSignalPid, SIGQUIT, false, "signal Quit"},
      {"caller sends SIGINT to a child that handles it", counting, kSignalPid, SIGINT, false, "exit 0"},
      {"caller sends SIGKILL", sleeping, kSignalPid, SIGKILL, false, "signal Killed"},
      {"caller sends SIGTERM to the whole group", sleeping, kSignalGroup, SIGTERM, false, "signal Terminated"},
      {"standard output has no reader", {}, kNothing, 0, true, "signal Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome direct = run_once(false, c.env, c.caller, c.signal, c.no_reader);
    const Outcome shimmed = run_once(true, c.env, c.caller, c.signal, c.no_reader);
    EXPECT_EQ(direct.ending, c.ending);
    EXPECT_EQ(shimmed.ending, direct.ending);
    EXPECT_TRUE(shimmed.child_started) << "the upload must happen";
    EXPECT_FALSE(shimmed.child_outlived) << "the child must not outlive the shim";
    EXPECT_EQ(shimmed.interrupts, direct.interrupts);
  }
}

TEST_F(ProcessControl, SignalsIgnoredAtStartStayIgnoredAndAreNotPassedOn) {
  // A caller that ignores SIGINT and SIGQUIT (as nohup does SIGHUP) has them
  // ignored in the child too: sending one ends neither.
  RunOptions opts = options({"STAND_IN_SLEEP_MS=300"});
  opts.ignore = {SIGINT, SIGQUIT};
  Process started(SHIM_PATH, {shim, "-v"}, opts);
  ASSERT_TRUE(wait_for_file(record_path));
  kill(started.pid(), SIGINT);
  started.signal_group(SIGQUIT);
  const RunResult r = started.finish();
  EXPECT_EQ(ending(r.status), "exit 0");
}

// A bash loop of three calls on a real terminal, with Ctrl-C typed during
// the first: what bash does next depends on how the call ended.
class Terminal : public ShimFixture {
 protected:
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
    std::vector<char*> bash_argv;
    bash_argv.reserve(bash_args.size() + 1);
    for (auto& a : bash_args) bash_argv.push_back(a.data());
    bash_argv.push_back(nullptr);
    std::vector<std::string> env_strings = options().env;
    env_strings.emplace_back("TERM=dumb");
    if (child_handles_it) env_strings.emplace_back("STAND_IN_CATCH_INT=1");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      for (const auto& e : env_strings) putenv(const_cast<char*>(e.c_str()));
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      execv("/bin/bash", bash_argv.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0);
    Session session;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!typed && access(record_path.c_str(), F_OK) == 0) {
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
  for (const bool handles : {false, true}) {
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

}  // namespace
