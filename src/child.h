// Starting the one child program and ending the way it ended: the part of the
// shim that differs between platforms. One source per platform implements it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
// The argument vector arrives as UTF-16 and is handed on as it came.
using Text = std::wstring;
using TextView = std::wstring_view;
#define SHIM_TEXT(literal) L##literal
#define SHIM_MAIN wmain
// What a program file's name ends in.
constexpr const wchar_t* kProgramSuffix = L".exe";
#else
// The argument vector's bytes, whatever their encoding.
using Text = std::string;
using TextView = std::string_view;
#define SHIM_TEXT(literal) literal
#define SHIM_MAIN main
constexpr const char* kProgramSuffix = "";
#endif

struct ChildCommand {
  Text path;  // the program, also handed over as the child's own name
  // The arguments after the name. They point into the argument vector and
  // the caller's texts rather than copy them: a call may carry a great many.
  std::vector<const Text::value_type*> args;
  bool search_path;  // a bare name, looked up through the PATH entries
};

// Called first: from here on a signal or console event meant for the upload
// waits for the child instead of ending this process, and a standard output
// whose reader has gone cannot end it either.
void hold_signals();

// Writes a line to standard output at once, ended as the platform ends
// lines; a failed write is ignored, since the upload matters more than the
// notice.
void write_notice(std::string_view line);

// Starts the command with this process's standard streams and waits for it.
// Returns the child's exit code, 127 or 126 (with a message) when it cannot be
// started, and on POSIX does not return when the child died of a signal:
// this process then dies of the same signal.
int run_child(const ChildCommand& command);
