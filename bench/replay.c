/* Replays a list of folder makes and moves with mkdir(2) and rename(2): the
 * floor for a rename run, which has to make at least those folders and
 * moves. Lines are "M<TAB>folder" or "R<TAB>from<TAB>to", as run_all.sh
 * takes them from a traced run.
 *
 * Usage: replay LIST      (built by bench/run_all.sh) */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = fopen(argv[1], "r");
  if (!f) return 2;
  char* line = NULL;
  size_t cap = 0;
  ssize_t n;
  int failed = 0;
  while ((n = getline(&line, &cap, f)) > 0) {
    if (line[n - 1] == '\n') line[n - 1] = 0;
    char* a = strchr(line, '\t');
    if (!a) continue;
    *a++ = 0;
    if (line[0] == 'M') {
      failed += mkdir(a, 0777) != 0;
    } else {
      char* b = strchr(a, '\t');
      if (!b) continue;
      *b++ = 0;
      failed += rename(a, b) != 0;
    }
  }
  free(line);
  fclose(f);
  if (failed) fprintf(stderr, "replay: %d calls failed\n", failed);
  return failed != 0;
}
