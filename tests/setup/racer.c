// What a hostile user does while another's run reads or changes a folder.
//   racer links DIR TARGET...  every name that appears in DIR, or goes from
//                              it, is at once a symbolic link to the next
//                              TARGET (until killed)
//   racer lease FILE           holds a write lease on FILE, never giving it
//                              up (until killed): an open of it waits for
//                              the kernel's lease-break time
//   racer between UID:GID:GROUP [no-links] STEP... -- COMMAND...
//                              runs COMMAND (as root starts it) and, while
//                              it stands still at the call of each STEP in
//                              turn, makes that STEP's change as UID in the
//                              folder of that call; exits as COMMAND did,
//                              or with 125 where a STEP never came.
//                              no-links: every link() fails with EPERM, as
//                              on FAT.
//     STEP is WHEN or WHEN=CHANGE:
//       WHEN   open:NAME, create:NAME (an open with O_CREAT) or rename:NAME
//              (a rename to NAME), NAME as the call names it in its folder
//       CHANGE plant (a regular file NAME of UID's, mode 0666, holding
//              "planted\n"), plant:KEEP (the same, and a second name KEEP
//              for it, a path), link:TARGET (NAME moved to NAME.kept, and
//              a symbolic link to TARGET in its place), fifo (the same,
//              with a FIFO that anyone may open in its place) or move:FROM
//              (NAME, where there is one, moved to NAME.kept, and the name
//              FROM of that folder renamed to NAME)
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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

struct step {
  const char* call;    // open, create or rename
  const char* name;    // what that call names
  const char* change;  // NULL, plant, plant:KEEP, link:TARGET, fifo or move:FROM
};

struct user {
  uid_t uid;
  gid_t gid, group;
};

// The calls a step may wait for stop the command, there alone; links fail
// where asked.
static int filter_calls(int no_links) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, no_links ? SYS_linkat : 0xffffffffU, 2, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  struct sock_fprog program = {sizeof code / sizeof code[0], code};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// The name a stopped call opens or renames to, and its folder, or 0.
static int called(pid_t pid, const struct step* step, int* folder_fd) {
  struct __ptrace_syscall_info info;
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_SECCOMP)
    return 0;
  const uint64_t* args = info.seccomp.args;
  uint64_t folder = args[0], name = args[1];
  if (info.seccomp.nr == SYS_openat) {
    const int creates = (args[2] & O_CREAT) != 0;
    if (strcmp(step->call, creates ? "create" : "open") != 0) return 0;
  } else {
    if (strcmp(step->call, "rename") != 0) return 0;
    folder = args[2];
    name = args[3];
  }
  char text[4096] = {0};
  struct iovec local = {text, sizeof text - 1}, remote = {(void*)(uintptr_t)name, sizeof text - 1};
  // A read that runs past the end of the command's memory gives less.
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0 || strcmp(text, step->name) != 0) return 0;
  *folder_fd = (int)folder;
  return 1;
}

// The step's change, made as who in the folder that the stopped command's
// descriptor folder_fd is.
static int make_change(pid_t pid, int folder_fd, const struct step* step, const struct user* who) {
  char path[64];
  if (folder_fd == AT_FDCWD)
    snprintf(path, sizeof path, "/proc/%d/cwd", pid);
  else
    snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, folder_fd);
  const int dir = open(path, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(1, &who->group) != 0 || setgid(who->gid) != 0 || setuid(who->uid) != 0) _exit(1);
    const char* change = step->change;
    if (strncmp(change, "plant", 5) == 0) {
      const int fd = openat(dir, step->name, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || fchmod(fd, 0666) != 0 || write(fd, "planted\n", 8) != 8) _exit(1);
      if (change[5] == ':' && linkat(dir, step->name, AT_FDCWD, change + 6, 0) != 0) _exit(1);
      _exit(0);
    }
    if (strncmp(change, "link:", 5) == 0 || strcmp(change, "fifo") == 0) {
      char kept[4096];
      snprintf(kept, sizeof kept, "%s.kept", step->name);
      if (renameat(dir, step->name, dir, kept) != 0) _exit(1);
      umask(0);
      _exit((change[0] == 'l' ? symlinkat(change + 5, dir, step->name) : mkfifoat(dir, step->name, 0666)) == 0 ? 0 : 1);
    }
    if (strncmp(change, "move:", 5) == 0) {
      char kept[4096];
      snprintf(kept, sizeof kept, "%s.kept", step->name);
      if (renameat(dir, step->name, dir, kept) != 0 && errno != ENOENT) _exit(1);
      _exit(renameat(dir, change + 5, dir, step->name) == 0 ? 0 : 1);
    }
    _exit(1);
  }
  close(dir);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return 0;
}

static int between(const struct user* who, int no_links, struct step* steps, int count, char** command) {
  const pid_t first = fork();
  if (first == 0) {
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0 || raise(SIGSTOP) != 0 || filter_calls(no_links) != 0) _exit(126);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  if (first < 0 || waitpid(first, &status, 0) != first ||
      ptrace(PTRACE_SETOPTIONS, first, 0,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                 PTRACE_O_EXITKILL) != 0 ||
      ptrace(PTRACE_CONT, first, 0, 0) != 0) {
    perror("racer: cannot trace the command");
    return 125;
  }
  int next = 0, exit_status = 125;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == first) exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    int signal = WSTOPSIG(status);
    if (status >> 16 == PTRACE_EVENT_SECCOMP) {
      int folder_fd = -1;
      if (next < count && called(pid, &steps[next], &folder_fd)) {
        if (steps[next].change && make_change(pid, folder_fd, &steps[next], who) != 0) {
          fprintf(stderr, "racer: cannot make the change at %s:%s\n", steps[next].call, steps[next].name);
          return 125;
        }
        ++next;
      }
      signal = 0;
    } else if (status >> 16 != 0 || signal == SIGTRAP || signal == SIGSTOP) {
      // The stops of tracing itself, a new process's first among them.
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, 0, signal);
  }
  if (next < count) {
    fprintf(stderr, "racer: the command never came to %s:%s\n", steps[next].call, steps[next].name);
    return 125;
  }
  return exit_status;
}

// racer between's arguments: who changes, the steps, the command; -1
// where they are not.
static int between_main(int argc, char** argv) {
  struct user who;
  unsigned uid = 0, gid = 0, group = 0;
  if (argc < 3 || sscanf(argv[0], "%u:%u:%u", &uid, &gid, &group) != 3) return -1;
  who.uid = uid;
  who.gid = gid;
  who.group = group;
  int at = 1;
  const int no_links = strcmp(argv[at], "no-links") == 0;
  at += no_links;
  struct step steps[16];
  int count = 0;
  for (; at < argc && strcmp(argv[at], "--") != 0; ++at) {
    if (count == 16) return -1;
    char* when = argv[at];
    char* change = strchr(when, '=');
    if (change) *change++ = '\0';
    char* name = strchr(when, ':');
    if (!name) return -1;
    *name++ = '\0';
    steps[count++] = (struct step){when, name, change};
  }
  if (at + 1 >= argc) return -1;
  return between(&who, no_links, steps, count, argv + at + 1);
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "links") == 0) return links(argv[2], argv + 3, argc - 3);
  if (argc == 3 && strcmp(argv[1], "lease") == 0) return lease(argv[2]);
  if (argc >= 5 && strcmp(argv[1], "between") == 0) {
    const int status = between_main(argc - 2, argv + 2);
    if (status >= 0) return status;
  }
  fprintf(stderr, "usage: racer links DIR TARGET... | racer lease FILE | racer between UID:GID:GROUP [no-links] "
                  "STEP... -- COMMAND...\n");
  return 2;
}
