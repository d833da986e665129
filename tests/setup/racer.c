// What a hostile owner of a folder does while root changes it.
//   racer links DIR TARGET...  every name that appears in DIR, or goes from
//                              it, is at once a symbolic link to the next
//                              TARGET (until killed)
//   racer opened DIR           waits until DIR is opened
//   racer run DIR              runs every file in DIR, over and over, and
//                              the setup program's copy the most
//   racer                      (run as a program) appends its real and
//                              effective user and group ids to $RACER_LOG
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/wait.h>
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
      if (event->len == 0 || strncmp(event->name, ".racer", 6) == 0 || ours(dir, event->name, targets, count))
        continue;
      const char* target = targets[next++ % (unsigned)count];
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        (void)symlinkat(target, dir, event->name);
      } else {
        char temporary[64];
        snprintf(temporary, sizeof temporary, ".racer.%u", next);
        if (symlinkat(target, dir, temporary) == 0 && renameat(dir, temporary, dir, event->name) != 0)
          (void)unlinkat(dir, temporary, 0);
      }
    }
  }
}

static void run_one(const char* file) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(file, file, (char*)NULL);
    _exit(127);
  }
  if (pid > 0) waitpid(pid, NULL, 0);
}

static int run(const char* path) {
  char copy[4096];
  snprintf(copy, sizeof copy, "%s/.upload-shim-setup.new.avrdude_original", path);
  for (;;) {
    // Most of all the copy, for the moment before it has its owner.
    for (int i = 0; i < 20; ++i) run_one(copy);
    DIR* dir = opendir(path);
    if (dir == NULL) return 1;
    const struct dirent* entry;
    // cppcheck-suppress readdirCalled ; one thread
    while ((entry = readdir(dir)) != NULL) {
      if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || entry->d_name[1] == '.')) continue;
      char file[4096];
      snprintf(file, sizeof file, "%s/%s", path, entry->d_name);
      run_one(file);
    }
    closedir(dir);
  }
}

static int opened(const char* path) {
  const int watch = inotify_init();
  if (watch < 0 || inotify_add_watch(watch, path, IN_OPEN) < 0) return 1;
  // Ready to be waited on.
  printf("watching\n");
  fflush(stdout);
  char events[4096];
  return read(watch, events, sizeof events) > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "opened") == 0) return opened(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "links") == 0) return links(argv[2], argv + 3, argc - 3);
  if (argc == 3 && strcmp(argv[1], "run") == 0) return run(argv[2]);
  const char* log = getenv("RACER_LOG");
  FILE* out = log != NULL ? fopen(log, "a") : NULL;
  if (out == NULL) return 1;
  fprintf(out, "%d %d %d %d\n", (int)getuid(), (int)geteuid(), (int)getgid(), (int)getegid());
  return fclose(out) == 0 ? 0 : 1;
}
