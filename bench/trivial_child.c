/* The child every contestant starts: exits 0 at once. For the benchmark's
 * checks it records its arguments (NUL-separated) to BENCH_RECORD, and it
 * sleeps BENCH_SLEEP_MS so that a wrapper's memory can be read while it waits. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* record = getenv("BENCH_RECORD");
  if (record != NULL) {
    int fd = open(record, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 99;
    for (int i = 1; i < argc; ++i)
      if (write(fd, argv[i], strlen(argv[i]) + 1) < 0) return 99;
    close(fd);
  }
  const char* sleep_ms = getenv("BENCH_SLEEP_MS");
  if (sleep_ms != NULL) {
    long ms = atol(sleep_ms);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  return 0;
}
