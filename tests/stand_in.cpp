// A recording stand-in for the programs the shim starts. It prints a marker
// line and appends its whole argument vector, each element followed by a NUL
// byte, to the file named by STAND_IN_RECORD. Other variables steer it:
//   STAND_IN_CATCH_INT=1   exit 0 on SIGINT instead of dying of it
//   STAND_IN_SIGNALS=1     print how SIGINT and SIGQUIT are disposed
//   STAND_IN_STDIN=1       copy standard input to standard output
//   STAND_IN_STDERR=text   print text on standard error
//   STAND_IN_SLEEP_MS=n    sleep before exiting
//   STAND_IN_RAISE=n       die of signal n
//   STAND_IN_EXIT=n        exit with status n
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stand_in_common.h"

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void on_int(int /*signal*/) { _exit(0); }

const char* disposition(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN ? "ignored" : "default";
}

}  // namespace

int main(int argc, char** argv) {
  if (std::strcmp(env("STAND_IN_CATCH_INT"), "1") == 0) std::signal(SIGINT, on_int);

  std::printf("stand-in ran\n");
  if (std::strcmp(env("STAND_IN_SIGNALS"), "1") == 0)
    std::printf("SIGINT %s, SIGQUIT %s\n", disposition(SIGINT), disposition(SIGQUIT));
  if (std::strcmp(env("STAND_IN_STDIN"), "1") == 0) {
    int c = 0;
    while ((c = std::getchar()) != EOF) std::putchar(c);
  }
  std::fflush(stdout);

  // Recorded last before the wait, so that a test which sees the record knows
  // that everything above has been written.
  if (!record_args(argc, argv)) {
    std::perror("stand-in: cannot record");
    return 99;
  }
  if (*env("STAND_IN_STDERR") != '\0') std::fprintf(stderr, "%s\n", env("STAND_IN_STDERR"));
  if (*env("STAND_IN_SLEEP_MS") != '\0') sleep_ms(std::atol(env("STAND_IN_SLEEP_MS")));
  if (*env("STAND_IN_RAISE") != '\0') {
    const int signal = std::atoi(env("STAND_IN_RAISE"));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return std::atoi(env("STAND_IN_EXIT"));
}
