/* Runs a command and appends one line to a file: its wall time, user CPU
 * time and system CPU time, in microseconds, from the fork to the wait (the
 * CPU times are the kernel's own, of the command and every thread and child
 * it waited for). The command's output goes where this program's goes.
 *
 * Usage: cputime OUT-FILE COMMAND [ARGUMENT...]     (built by bench/run_all.sh) */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long usec(struct timeval tv) { return (long long)tv.tv_sec * 1000000 + tv.tv_usec; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cputime OUT-FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  FILE* out = fopen(argv[1], "a");
  if (!out) return 2;
  long long wall = (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
  fprintf(out, "%lld %lld %lld\n", wall, usec(ru.ru_utime), usec(ru.ru_stime));
  fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
