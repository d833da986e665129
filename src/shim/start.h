// Starting the one child program and ending the way it ended: the part of the
// shim that differs between platforms. Linux, macOS (the POSIX calls alone,
// with a watcher) and Windows each have a source of their own.
#pragma once

#include "text.h"

#ifdef _WIN32
// A console event needs nothing saved: the handler that holds it goes with
// this process.
// cppcheck-suppress ctuOneDefinitionRuleViolation ; one definition a platform
struct HeldSignals {};
#else
#include <csignal>

// The signals as this process was given them, for the child to start with
// the same, and the ones held for the child from just before its start.
// cppcheck-suppress ctuOneDefinitionRuleViolation ; one definition a platform
struct HeldSignals {
  sigset_t given_mask;
  sigset_t given_ignored;  // of the forwarded signals
  struct sigaction given_sigpipe;
  struct sigaction given_sigchld;
  sigset_t held;  // the forwarded signals, and SIGCHLD
};
#endif

struct ChildCommand {
  // The program file to start.
  const Char* program;
  // The child's whole argument vector, ended by a null pointer: its first
  // element is the child's own name, the rest point into this process's
  // argument vector rather than copy it: a call may carry a great many.
  Char** argv;
  bool search_path;  // a bare name, looked up through the PATH entries
};

// Called once the notices are out, just before the child is started: from
// here on a signal or console event meant for the upload waits for the
// child instead of ending this process, whatever its disposition was at the
// start, and a standard output whose reader has gone cannot end it either.
// Returns what the child's start needs of the signals as they were.
HeldSignals hold_signals();

// The path of the file this process was started from, as its starter named
// it to the system, whatever argv[0] says; empty where the system does not
// tell.
TextView started_file();

// The path of this program's own file, links followed; empty where the
// system does not tell.
TextView own_file();

// Starts the command with this process's standard streams and waits for it.
// Returns the child's exit code, 127 or 126 (with a message) when it cannot be
// started, and on POSIX does not return when the child died of a signal:
// this process then dies of the same signal.
int run_child(const ChildCommand& command, const HeldSignals& signals);
