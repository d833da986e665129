/* The least any relaying wrapper that waits must do: write the notice, start
 * avrdude_original beside itself, wait for it. */
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  static const char notice[] = "Running AVRDUDE...\n";
  static const char name[] = "avrdude_original";
  (void)argc;
  if (write(STDOUT_FILENO, notice, sizeof notice - 1) < 0) return 1;
  const char* slash = strrchr(argv[0], '/');
  size_t dir = slash != NULL ? (size_t)(slash - argv[0]) + 1 : 0;
  char* path = malloc(dir + sizeof name);
  if (path == NULL) return 1;
  memcpy(path, argv[0], dir);
  memcpy(path + dir, name, sizeof name);
  argv[0] = path;
  pid_t pid;
  if (posix_spawn(&pid, path, NULL, NULL, argv, environ) != 0) return 127;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
