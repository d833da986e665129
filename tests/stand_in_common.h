// What the stand-ins for AVRDUDE and micronucleus share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

// Appends the whole argument vector, each element followed by a NUL byte, to
// the file named by STAND_IN_RECORD; false when that fails.
inline bool record_args(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  const char* path = std::getenv("STAND_IN_RECORD");
  const int fd = open(path != nullptr ? path : "", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  const bool whole = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return whole;
}

inline void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}
