// What a hostile user does while another's run reads or changes a folder.
//   racer links DIR TARGET...  every name that appears in DIR, or goes from
//                              it, is at once a symbolic link to the next
//                              TARGET (until killed)
//   racer lease FILE           holds a write lease on FILE, never giving it
//                              up (until killed): an open of it waits for
//                              the kernel's lease-break time
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

static int ours(int dir, const char* name, char** targets, int count) {
  char held[4096];
  const ssize_t size = readlinkat(dir, name, held, sizeof held - 1);
  if (size < 0) return 0;
  held[size] = '\0';
  for (int i = 0; i < count; ++i)
    if (strcmp(held, targets[i]) == 0) return 1;
  return 0;
}

static int links(const char* path, char** targets, int count) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY);
  const int watch = inotify_init();
  if (dir < 0 || watch < 0 || inotify_add_watch(watch, path, IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
    return 1;
  // The names the setup program makes for a moment, there before it comes.
  const char* const planted[] = {".upload-shim-setup.new.avrdude", ".upload-shim-setup.new.avrdude_original",
                                 ".upload-shim-setup.new.micronucleus", ".upload-shim-setup.new"};
  unsigned next = 0;
  for (size_t i = 0; i < sizeof planted / sizeof planted[0]; ++i)
    if (symlinkat(targets[next++ % (unsigned)count], dir, planted[i]) != 0) return 1;
  char events[65536];
  for (;;) {
    const ssize_t got = read(watch, events, sizeof events);
    if (got <= 0) return 1;
    for (char* at = events; at < events + got;) {
      const struct inotify_event* event = (const struct inotify_event*)at;
      at += sizeof *event + event->len;
      if (event->len == 0 || strncmp(event->name, ".racer", 6) == 0 || ours(dir, event->name, targets, count)) continue;
      const char* target = targets[next++ % (unsigned)count];
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        /* A name taken again meanwhile is one the next event gives back. */
        if (symlinkat(target, dir, event->name) != 0) continue;
      } else {
        char temporary[64];
        snprintf(temporary, sizeof temporary, ".racer.%u", next);
        if (symlinkat(target, dir, temporary) == 0 && renameat(dir, temporary, dir, event->name) != 0)
          (void)unlinkat(dir, temporary, 0);
      }
    }
  }
}

static int lease(const char* path) {
  // The kernel asks for the lease back with SIGIO, which would end this.
  signal(SIGIO, SIG_IGN);
  const int fd = open(path, O_RDONLY);
  if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    perror(path);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "links") == 0) return links(argv[2], argv + 3, argc - 3);
  if (argc == 3 && strcmp(argv[1], "lease") == 0) return lease(argv[2]);
  fprintf(stderr, "usage: racer links DIR TARGET... | racer lease FILE\n");
  return 2;
}
