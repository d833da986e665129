// Starting the one child program and ending the way it ended: the part of the
// shim that differs between platforms. One source per platform implements it.
//
// The shim needs no library but the C library: its start-up is its whole
// cost. So nothing here or behind it uses std::string, std::vector or
// exceptions, only views, plain buffers and the platform's calls.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
// The argument vector arrives as UTF-16 and is handed on as it came.
using Char = wchar_t;
#define SHIM_TEXT(literal) L##literal
#define SHIM_MAIN wmain
// What a program file's name ends in.
constexpr std::wstring_view kProgramSuffix = L".exe";
#else
// The argument vector's bytes, whatever their encoding.
using Char = char;
#define SHIM_TEXT(literal) literal
#define SHIM_MAIN main
constexpr std::string_view kProgramSuffix;
#endif
using TextView = std::basic_string_view<Char>;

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
void hold_signals();

enum class Stream { kOutput, kError };

// Writes a line to standard output (or error) at once, ended as the
// platform ends lines; a failed write is ignored, since the upload matters
// more than the notice, and a reader that has gone does not end this
// process.
void write_notice(std::string_view line, Stream stream = Stream::kOutput);

// The path of the file this process was started from, as its starter named
// it to the system, whatever argv[0] says; empty where the system does not
// tell.
TextView started_file();

// Memory for count elements, or ends this process as a start that failed.
void* allocate(size_t count, size_t size);

// Memory from allocate, zeroed, and given back when it goes out of scope.
template <typename T>
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t count) : data_(static_cast<T*>(allocate(count, sizeof(T)))) {}
  Buffer(Buffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer& operator=(Buffer&&) = delete;
  ~Buffer() { std::free(data_); }
  T* get() const { return data_; }

 private:
  T* data_ = nullptr;
};

// Ends this process with 126 and one line on standard error saying that the
// program cannot be run, and why: what a start that fails does.
[[noreturn]] void refuse(TextView program, std::string_view reason);

// Starts the command with this process's standard streams and waits for it.
// Returns the child's exit code, 127 or 126 (with a message) when it cannot be
// started, and on POSIX does not return when the child died of a signal:
// this process then dies of the same signal.
int run_child(const ChildCommand& command);
