// The shim's own lines on Linux and macOS, each in one write.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "messages.h"
#include "notice.h"

namespace {

// A write may take only part of the text, so the loop drops what was taken and sends the rest; an
// interrupted write is tried again, any other error gives up on the remainder.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void write_error_line(std::initializer_list<std::string_view> parts) {
  // Starts at one for the newline: parts of 3 and 4 bytes make a line of 8.
  size_t size = 1;
  for (const std::string_view part : parts) size += part.size();
  char* line = static_cast<char*>(std::malloc(size));
  // Plain malloc rather than allocate, which reports its own failure through this function and
  // would come back here with memory still short.
  if (line == nullptr) {
    for (const std::string_view part : parts) write_all(STDERR_FILENO, part);
    write_all(STDERR_FILENO, "\n");
    return;
  }
  char* end = line;
  for (const std::string_view part : parts) end = std::copy(part.begin(), part.end(), end);
  *end = '\n';
  write_all(STDERR_FILENO, std::string_view(line, size));
  std::free(line);
}

void write_notice(std::string_view line, Stream stream) {
  // The notices are short: one write keeps each line whole.
  char text[128];
  // Keeps one byte for the newline, so a line of 200 bytes is cut to its first 127.
  const size_t size = std::min(line.size(), sizeof text - 1);
  std::copy(line.begin(), line.begin() + static_cast<ptrdiff_t>(size), text);
  text[size] = '\n';
  // SIGPIPE ignored for this write alone: the child gets the caller's.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignored = sigaction(SIGPIPE, &ignore, &before) == 0;
  write_all(stream == Stream::kError ? STDERR_FILENO : STDOUT_FILENO, std::string_view(text, size + 1));
  if (ignored) sigaction(SIGPIPE, &before, nullptr);
}

void* allocate(size_t count, size_t size) {
  // calloc zeroes the memory, which Buffer promises, and fails if count times size overflows.
  void* memory = std::calloc(count, size);
  if (memory == nullptr) {
    write_error_line({"upload_shim: cannot start: ", std::strerror(ENOMEM)});
    std::_Exit(126);
  }
  return memory;
}

void refuse(TextView program, std::string_view reason) {
  write_error_line({kCannotRun, program, "': ", reason});
  std::_Exit(126);
}

bool is_standard_output(TextView name) {
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) != 0) return false;
  // A view need not end in a null; the extra zeroed byte supplies the one stat needs.
  const Buffer<char> path(name.size() + 1);
  std::copy(name.begin(), name.end(), path.get());
  struct stat named {};
  return stat(path.get(), &named) == 0 && named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}
