// Times the shim's start-up and relay against three yardsticks, in one run,
// interleaved in a new order each round, so that the machine's drift falls on
// all alike:
//   floor       the trivial child started directly, no wrapper
//   C static    a minimal static C wrapper: notice, posix_spawn, waitpid
//   C dynamic   the same source linked dynamically, as a distribution links
//               its programs
//   sh script   the same relay written as a /bin/sh script
// The shim is timed as built (static for the downloads), linked dynamically
// (as the Debian package ships it), and with the macOS start built for
// Linux (static), where the build made one.
// It builds the yardsticks itself in a temporary directory, checks that every
// wrapper really relays before timing it, and prints medians and the medians
// of per-round ratios. It reports figures; it does not judge them.
//
// --also NAME=PATH times another build of the shim beside them, say the last
// release's, as dynamic or static as it was built.
//
//   startup_bench [--rounds N] [--large-rounds N] [--short] [--also NAME=PATH]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Contestant {
  std::string name;
  std::string program;  // run as this path, so a wrapper finds its child beside it
  bool wrapper;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "startup_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// An argument vector and environment made ready before the clock starts.
struct Call {
  Call(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
      : strings{program} {
    strings.insert(strings.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    argv = pointers(strings);
    envp = pointers(env_strings);
  }
  std::vector<std::string> strings, env_strings;
  std::vector<char*> argv, envp;
};

pid_t spawn(const Call& call, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No file named: the child writes where this program does.
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, call.argv[0], &actions, nullptr, call.argv.data(), call.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) fail(std::string("cannot start ") + call.argv[0] + ": " + std::strerror(err));
  return pid;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out,
            const std::vector<std::string>& extra_env) {
  return spawn(Call(program, args, extra_env), out);
}

int wait_for(pid_t pid) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) fail("wait4 failed");
  return status;
}

// Runs a build command.
void build(const std::vector<std::string>& command) {
  const std::vector<std::string> args(command.begin() + 1, command.end());
  if (wait_for(spawn(command[0], args, "", {})) != 0) fail("build failed: " + command[0]);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Spawn to exit, in milliseconds of wall clock.
double time_once(const Contestant& c, const Call& call) {
  const auto start = std::chrono::steady_clock::now();
  const int status = wait_for(spawn(call, "/dev/null"));
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(c.name + " failed while timed");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void check_relays(const Contestant& c, const std::vector<std::string>& args, const std::string& tmp) {
  const std::string out = tmp + "/check.out";
  const std::string record = tmp + "/check.record";
  fs::remove(record);
  const int status = wait_for(spawn(c.program, args, out, {"BENCH_RECORD=" + record}));
  std::string expected_record;
  for (const auto& a : args) expected_record += a + '\0';
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(c.name + " did not exit 0");
  if (read_file(record) != expected_record) fail(c.name + " did not relay the arguments whole and in order");
  if (c.wrapper && read_file(out) != "Running AVRDUDE...\n") fail(c.name + " did not print the notice alone");
}

// The wrapper's own high-water resident set, read while its child sleeps.
// (wait4's ru_maxrss would also count the spawning process's memory from
// before the exec.)
long peak_rss_kib(const Contestant& c, const std::vector<std::string>& args) {
  const pid_t pid = spawn(c.program, args, "/dev/null", {"BENCH_SLEEP_MS=300"});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long kib = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) kib = std::atol(line.c_str() + 6);
  wait_for(pid);
  return kib;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void measure(const char* title, const std::vector<Contestant>& all, const std::vector<std::string>& args, int rounds,
             const std::string& tmp) {
  std::vector<Call> calls;
  for (const auto& c : all) {
    check_relays(c, args, tmp);
    calls.emplace_back(c.program, args, std::vector<std::string>{});
  }
  // A new order every round: in a fixed cycle each contestant always
  // follows the same one, and whatever that one leaves behind falls on it
  // alone. The seed is fixed: every run takes the same orders.
  std::vector<std::vector<double>> times(all.size());
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 shuffler(20261231);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same orders, on purpose
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const size_t i : order) times[i].push_back(time_once(all[i], calls[i]));
  }
  // Per-round ratios of each contestant to the yardsticks 0 (floor), 1 (C
  // static), 2 (C dynamic) and 3 (sh).
  auto ratio = [&](size_t i, size_t base) {
    std::vector<double> r;
    r.reserve(static_cast<size_t>(rounds));
    for (int round = 0; round < rounds; ++round)
      r.push_back(times[i][static_cast<size_t>(round)] / times[base][static_cast<size_t>(round)]);
    return median(r);
  };
  std::printf("\n%s, %d rounds\n", title, rounds);
  std::printf("%-20s %10s %10s %11s %11s %8s %10s\n", "", "median ms", "/C static", "/C dynamic", "/sh script",
              "/floor", "peak KiB");
  for (size_t i = 0; i < all.size(); ++i) {
    const long rss = all[i].wrapper ? peak_rss_kib(all[i], args) : 0;
    std::printf("%-20s %10.3f %10.2f %11.2f %11.2f %8.2f %10s\n", all[i].name.c_str(), median(times[i]), ratio(i, 1),
                ratio(i, 2), ratio(i, 3), ratio(i, 0), all[i].wrapper ? std::to_string(rss).c_str() : "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so the table stands in order in a CI log among other output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 2000;
  int large_rounds = 300;
  std::vector<std::pair<std::string, std::string>> others;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      rounds = 20;
      large_rounds = 5;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--large-rounds" && i + 1 < argc) {
      large_rounds = std::atoi(argv[++i]);
    } else if (arg == "--also" && i + 1 < argc && std::strchr(argv[i + 1], '=') != nullptr) {
      const std::string other = argv[++i];
      others.emplace_back(other.substr(0, other.find('=')), other.substr(other.find('=') + 1));
    } else {
      fail("usage: startup_bench [--rounds N] [--large-rounds N] [--short] [--also NAME=PATH]...");
    }
  }
  if (rounds < 1 || large_rounds < 1) fail("rounds must be at least 1");

  char pattern[] = "/tmp/shim-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
  const std::string tmp = pattern;
  const std::string src = BENCH_SOURCE_DIR;
  build({"/usr/bin/cc", "-O2", "-static", "-o", tmp + "/child", src + "/trivial_child.c"});
  build({"/usr/bin/cc", "-O2", "-static", "-o", tmp + "/c_static", src + "/c_spawner.c"});
  build({"/usr/bin/cc", "-O2", "-o", tmp + "/c_dynamic", src + "/c_spawner.c"});

  std::vector<std::pair<std::string, std::string>> wrappers{{"floor", ""},
                                                            {"C static", tmp + "/c_static"},
                                                            {"C dynamic", tmp + "/c_dynamic"},
                                                            {"sh script", ""},
                                                            {"upload_shim", SHIM_PATH},
                                                            {"upload_shim dynamic", DYNAMIC_SHIM_PATH},
                                                            {"macOS start", FORK_WATCH_SHIM_PATH}};
  wrappers.insert(wrappers.end(), others.begin(), others.end());
  std::vector<Contestant> all;
  for (size_t i = 0; i < wrappers.size(); ++i) {
    const std::string dir = tmp + "/" + std::to_string(i);
    fs::create_directory(dir);
    fs::copy_file(tmp + "/child", dir + "/avrdude_original");
    if (wrappers[i].second.empty() && wrappers[i].first == "macOS start") continue;  // not built here
    if (wrappers[i].first == "floor") {
      all.push_back({"floor", dir + "/avrdude_original", false});
      continue;
    }
    if (wrappers[i].first == "sh script") {
      std::ofstream(dir + "/avrdude")
          << "#!/bin/sh\necho \"Running AVRDUDE...\"\n\"${0%/*}/avrdude_original\" \"$@\"\n";
      fs::permissions(dir + "/avrdude", fs::perms::owner_all);
    } else {
      fs::copy_file(wrappers[i].second, dir + "/avrdude");
    }
    all.push_back({wrappers[i].first, dir + "/avrdude", true});
  }

  const std::vector<std::string> typical{"-C/etc/avrdude.conf",
                                         "-v",
                                         "-patmega328p",
                                         "-carduino",
                                         "-P/dev/ttyACM0",
                                         "-b115200",
                                         "-Uflash:w:/tmp/build/blink.ino.hex:i"};
  std::vector<std::string> large;
  large.reserve(100000);
  for (int i = 0; i < 100000; ++i) large.push_back("-a" + std::to_string(1000000 + i).substr(1));

  std::printf("shim: %s\ndynamic shim: %s\n", SHIM_PATH, DYNAMIC_SHIM_PATH);
  measure("typical call (7 arguments)", all, typical, rounds, tmp);
  measure("100,000 arguments (0.9 MB)", all, large, large_rounds, tmp);
  fs::remove_all(tmp);
  return 0;
}
