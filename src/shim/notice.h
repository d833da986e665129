// The lines the shim itself writes: its notices, and the line of a start
// that fails. One source per platform implements them.
#pragma once

#include <initializer_list>
#include <string_view>

#include "text.h"

enum class Stream { kOutput, kError };

// Writes a line to standard output (or error) at once, ended as the
// platform ends lines; a failed write is ignored, since the upload matters
// more than the notice, and a reader that has gone does not end this
// process.
void write_notice(std::string_view line, Stream stream = Stream::kOutput);

// Ends this process with 126 and one line on standard error saying that the
// program cannot be run, and why: what a start that fails does.
[[noreturn]] void refuse(TextView program, std::string_view reason);

// Whether the named file is the one this process's standard output writes
// to: the same device and inode (on Windows, the same file), however the
// name is spelt. False where either cannot be looked at.
bool is_standard_output(TextView name);
#ifdef _WIN32
// Text on the stream as the console takes it, or as UTF-8 into a pipe or a
// file; a failed write is ignored.
void write_wide(Stream stream, std::wstring_view text);
#else
// One line on standard error, in one write where memory allows, so that it
// stays whole beside the child's output; a failed write is ignored.
void write_error_line(std::initializer_list<std::string_view> parts);
#endif
