/* The floor for a walk over plain images: the least a program can do to
 * CRC every file of a tree. Folders are opened relative to their parent's
 * descriptor and listed with readdir; the kind comes from d_type (no stat);
 * each file is opened, read once into a page-aligned buffer one byte larger
 * than the largest image, CRC'd with libdeflate and closed. With a thread
 * count above 1, that many threads share the reading of each folder's files.
 * With -q the whole tree is listed first and the threads then read every
 * file from one queue, so no folder ever waits for the last reads of the one
 * before: the most that reading across folders could give.
 * Only the files TrovCoCo's default extension list takes (".rom", ".ccc", in
 * any case) are read; the others cost their listing, as they do TrovCoCo.
 * It prints the number of files read and the XOR of their CRCs, so a run can
 * be checked against another.
 *
 * Usage: floor [-q] THREADS [FOLDER]     (built by bench/run_all.sh) */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#define CAP 33793
#define MAX_THREADS 64

struct batch {
  int dfd;
  char** names;
  size_t count;
  atomic_size_t next;
};

static struct batch* current;
static pthread_barrier_t start_line, end_line;
static int nthreads;
static atomic_uint_fast32_t crc_xor;
static atomic_size_t files;
static int quit;

/* The -q queue: every file of the tree, with its folder's descriptor. */
struct queued {
  int dfd;
  char* name;
};
static struct queued* queue;
static size_t queued_count, queue_cap;
static atomic_size_t queue_next;

static int is_image(const char* name) {
  size_t n = strlen(name);
  return n > 4 && (strcasecmp(name + n - 4, ".rom") == 0 || strcasecmp(name + n - 4, ".ccc") == 0);
}

static void read_file(int dfd, const char* name, unsigned char* buf) {
  int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ssize_t n = read(fd, buf, CAP);
  close(fd);
  if (n <= 0) return;
  atomic_fetch_xor(&crc_xor, libdeflate_crc32(0, buf, (size_t)n));
  atomic_fetch_add(&files, 1);
}

static void read_some(struct batch* b, unsigned char* buf) {
  for (;;) {
    size_t i = atomic_fetch_add(&b->next, 1);
    if (i >= b->count) return;
    read_file(b->dfd, b->names[i], buf);
  }
}

static void* queue_worker(void* arg) {
  for (;;) {
    size_t i = atomic_fetch_add(&queue_next, 1);
    if (i >= queued_count) return NULL;
    read_file(queue[i].dfd, queue[i].name, arg);
  }
}

/* Lists the tree into the queue. Every folder stays open for the reads, so
 * this is for trees of fewer folders than the descriptor limit. */
static void list_tree(int dfd) {
  DIR* dir = fdopendir(dfd);
  if (!dir) return;
  struct dirent* de;
  while ((de = readdir(dir)) != NULL) {
    if (de->d_name[0] == '.') continue;
    if (de->d_type == DT_DIR) {
      int sub = openat(dirfd(dir), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) list_tree(sub);
    } else if (de->d_type == DT_REG && is_image(de->d_name)) {
      if (queued_count == queue_cap) {
        queue_cap = queue_cap ? queue_cap * 2 : 1024;
        queue = realloc(queue, queue_cap * sizeof *queue);
      }
      queue[queued_count].dfd = dirfd(dir);
      queue[queued_count++].name = strdup(de->d_name);
    }
  }
}

static void* worker(void* arg) {
  unsigned char* buf = arg;
  for (;;) {
    pthread_barrier_wait(&start_line);
    if (quit) return NULL;
    read_some(current, buf);
    pthread_barrier_wait(&end_line);
  }
}

static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static void walk(int dfd, unsigned char* buf) {
  DIR* dir = fdopendir(dfd);
  if (!dir) return;
  char** names = NULL;
  char** dirs = NULL;
  size_t nn = 0, nd = 0, cn = 0, cd = 0;
  struct dirent* de;
  while ((de = readdir(dir)) != NULL) {
    if (de->d_name[0] == '.') continue;
    if (de->d_type == DT_DIR) {
      if (nd == cd) dirs = realloc(dirs, (cd = cd ? cd * 2 : 16) * sizeof *dirs);
      dirs[nd++] = strdup(de->d_name);
    } else if (de->d_type == DT_REG && is_image(de->d_name)) {
      if (nn == cn) names = realloc(names, (cn = cn ? cn * 2 : 64) * sizeof *names);
      names[nn++] = strdup(de->d_name);
    }
  }
  qsort(names, nn, sizeof *names, by_name);
  struct batch b = {dirfd(dir), names, nn, 0};
  if (nthreads > 1 && nn > 0) {
    current = &b;
    pthread_barrier_wait(&start_line);
    read_some(&b, buf);
    pthread_barrier_wait(&end_line);
  } else {
    read_some(&b, buf);
  }
  for (size_t i = 0; i < nd; ++i) {
    int sub = openat(dirfd(dir), dirs[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) walk(sub, buf);
    free(dirs[i]);
  }
  for (size_t i = 0; i < nn; ++i) free(names[i]);
  free(names);
  free(dirs);
  closedir(dir);
}

int main(int argc, char** argv) {
  const int one_queue = argc > 1 && strcmp(argv[1], "-q") == 0;
  argc -= one_queue;
  argv += one_queue;
  nthreads = argc > 1 ? atoi(argv[1]) : 1;
  if (nthreads < 1) nthreads = 1;
  if (nthreads > MAX_THREADS) nthreads = MAX_THREADS;
  const char* top = argc > 2 ? argv[2] : ".";
  pthread_t t[MAX_THREADS];
  if (one_queue) {
    int fd = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    list_tree(fd);
    for (int i = 1; i < nthreads; ++i) pthread_create(&t[i], NULL, queue_worker, aligned_alloc(4096, 36864));
    queue_worker(aligned_alloc(4096, 36864));
    for (int i = 1; i < nthreads; ++i) pthread_join(t[i], NULL);
    printf("%zu files, crc xor %08lx\n", (size_t)files, (unsigned long)crc_xor);
    return 0;
  }
  if (nthreads > 1) {
    pthread_barrier_init(&start_line, NULL, (unsigned)nthreads);
    pthread_barrier_init(&end_line, NULL, (unsigned)nthreads);
    for (int i = 1; i < nthreads; ++i) pthread_create(&t[i], NULL, worker, aligned_alloc(4096, 36864));
  }
  int fd = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  walk(fd, aligned_alloc(4096, 36864));
  if (nthreads > 1) {
    quit = 1;
    pthread_barrier_wait(&start_line);
    for (int i = 1; i < nthreads; ++i) pthread_join(t[i], NULL);
  }
  printf("%zu files, crc xor %08lx\n", (size_t)files, (unsigned long)crc_xor);
  return 0;
}
