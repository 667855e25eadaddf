// The folder walk and the dispatch of each file by its extension.
//
// Folders are walked through open folder handles: every name is looked up
// relative to the folder it is in, so reading a plain image costs an open, a
// read and a close, and no folder is made current just to be walked. Steps
// that work by bare names (the archive handlers, the rename engine, the join
// of multi-part images) still need their folder to be the current one; the
// walk makes it so only before such a step, once per folder, and leaves the
// caller's folder current again when it returns.
//
// The listing of a folder is taken whole and sorted before any entry is
// handled, so a file that the rename engine moves or parks during the walk is
// never met twice, and a listing that fails midway still has its entries
// handled once each. Links to folders are never reported as folders, so the
// walk cannot loop.
//
// Plain images may be read ahead by a small pool of threads while the main
// thread identifies, reports and moves them in the listing's order. Every
// result goes through the main thread in that order, so the outputs are the
// same with one thread or eight; every step that changes the disk stays on
// the main thread. In list and scan runs a ZIP archive is read ahead too,
// whole, with the member its first pass will unpack; the main thread then
// handles it from those bytes. Other archives are read by the main thread.
// In those runs threads also open and list the next two folders the walk
// will enter while the walk is still in the one before them, and where the
// walk does nothing between a folder's last files and the next folder, the
// threads go on into that folder's first files.
// A read ahead is safe because no step of the walk writes to a name of the
// listing other than the file being handled: moves never replace, and a
// joined image gets a name that was free.
#include "scan/walker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/info_config.h"
#include "core/deflate_codec.h"
#include "core/ext_match.h"
#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/run_state.h"
#include "core/system_tag.h"
#include "database/known_roms.h"
#include "platform/platform.h"
#include "rename/move_leftovers.h"
#include "scan/archive_members.h"
#include "scan/identify.h"
#include "scan/zip_members.h"

namespace scan {
namespace {

// One past the largest image: a read that fills it names a file too large.
constexpr uint32_t kReadCap = kMaxImageSize + 1;
constexpr int kMaxThreads = 8;
// Fewer images than this in a row are read by the main thread itself: waking
// the pool would cost more than it saves.
constexpr size_t kPoolMinBatch = 4;
// Results a thread may have waiting; more slots mean fewer sleeps and wakes.
constexpr size_t kSlotsPerThread = 8;
// How long, in microseconds, a thread of the walk waits awake for work or a
// result before it sleeps: a sleep and its wake cost system calls on both
// sides, while freed slots come within microseconds and the next folder's
// batch within a couple of hundred (the main thread lists the folder). So
// long only where a core is spare for each thread; where the threads share
// the cores with the main thread, they give the core up almost at once.
constexpr int kAwakeWaitSpareCore = 200;
constexpr int kAwakeWait = 2;
// In list and scan runs a thread that has nothing left to claim of a batch
// waits awake longer for the next one: the main thread's steps for the
// files still in the ring are short, and the next folder is listed ahead,
// so the next batch comes soon; a sleep would cost every thread a sleep and
// a wake for each folder. Not while the main thread reads an archive itself
// (a solid RAR archive may take it many milliseconds), and not in rename and
// move runs, whose moves make the main thread's steps long.
constexpr int kBatchEndWaitSpareCore = 10000;
// Folders that may wait listed ahead at once: the next two of each level the
// walk is in, up to this many. Two, so that the next folder is listed before
// the walk reaches the last files of the one before, and the threads can go
// on into its first files.
constexpr size_t kFoldersAhead = 6;

// One folder on the walk's path: its handle, and an id by which the walk
// knows whether it is the current folder.
struct WalkFrame {
  platform::Folder folder;
  uint64_t id = 0;
  // The folder of `parent` the walk enters next, and whether the walk does
  // nothing in `parent` between this folder and that one.
  const WalkFrame* parent = nullptr;
  const std::string* next = nullptr;
  bool next_follows = false;
};

// A reused, page-aligned block for reads that cannot go straight into the
// image buffer.
struct ReadBlock {
  void* raw = nullptr;
  uint8_t* bytes = nullptr;
};

// One file of a batch: a plain image, or a ZIP archive read whole (list and
// scan runs only, where nothing moves).
struct ReadJob {
  const platform::DirEntry* entry = nullptr;
  bool zip = false;
};

struct ReadSlot {
  // Both within the pool's `blocks`; `archive` only in runs that read ZIP
  // archives ahead.
  ReadBlock block;
  ReadBlock archive;
  ZipReadAhead ahead;
  // The batch position whose result this slot holds; stored last, so the
  // main thread may look without the lock.
  std::atomic<size_t> job{SIZE_MAX};
  int rc = 0;
  uint32_t got = 0;
  uint32_t crc = 0;
  bool has_crc = false;
};

// Where one reading thread sleeps: each has its own, so that waking them
// all does not leave them queueing on one mutex to rise.
struct Sleeper {
  std::mutex mutex;
  std::condition_variable cv;
  bool asleep = false;  // counted in the pool's `idle`; cleared by whoever wakes it
};

// A folder opened and listed ahead by a reading thread: Posted by the main
// thread, Taken by a reading thread, Done when its results are in, or taken
// back while still Posted. The main thread alone writes the request fields,
// before posting; the thread alone writes the results, before Done.
enum : int { kAheadFree, kAheadPosted, kAheadTaken, kAheadDone };
struct FolderAhead {
  std::atomic<int> state{kAheadFree};
  platform::Folder parent;
  uint64_t parent_id = 0;
  std::string name;
  int open_rc = 0;
  platform::Folder folder;
  int list_rc = 0;
  std::vector<platform::DirEntry> entries;
};

// The files of one folder that a batch reads, from batch position `start`.
struct ReadRun {
  platform::Folder folder;
  std::vector<ReadJob> jobs;
  size_t start = 0;
};

// The read-ahead pool. Its threads take the next positions of the current
// batch (a run of files of one folder, perhaps followed by the first run of
// the next folder) while fewer than ring-size results wait to be taken; the
// main thread takes them in order. Positions are claimed and results handed
// over through atomics; the mutexes are only for falling asleep and being
// woken.
struct ReadPool {
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Sleeper>> sleepers;  // one a thread
  std::vector<ReadSlot> ring;
  ReadBlock blocks;  // the slots' blocks
  // The batch's runs: the newer one starts at the position in the high bits
  // of `split`, and its index is the low bit. The main thread rewrites only
  // the older run, and only once every position of it has been taken.
  ReadRun runs[2];
  std::atomic<uint64_t> split{0};
  size_t newer = 0;      // the main thread's copy of split's index
  bool chained = false;  // the newer run was added for a folder the walk has not reached
  // The batch number in the high half and the next position in the low
  // half, so a thread that read an old batch's value cannot claim in a new one.
  std::atomic<uint64_t> claimed{0};
  std::atomic<size_t> job_count{0};
  std::atomic<size_t> consumed{0};
  // Results handed over since the pool was made; it never goes back, so a
  // thread finishing the last result of one batch cannot upset the count of
  // the next.
  std::atomic<uint64_t> handed{0};
  std::atomic<uint64_t> main_waits{UINT64_MAX};  // while the main thread sleeps: the count it waits for
  std::atomic<int> idle{0};                      // threads asleep for want of work
  std::atomic<bool> stop{false};
  std::atomic<bool> main_long{false};  // the main thread reads an archive itself
  FolderAhead ahead[kFoldersAhead];
  std::chrono::microseconds awake_wait{0};  // how long an idle thread looks for work before it sleeps
  std::chrono::microseconds end_wait{0};    // the same, with all of the batch claimed
  uint64_t batch = 0;
  uint64_t base = 0;    // `handed` when the current batch started
  uint64_t expect = 0;  // `handed` once every result of the current batch is in
  std::mutex mutex;  // the main thread's sleep
  std::condition_variable done_cv;
};

constexpr uint64_t kPositionMask = 0xFFFFFFFFu;

struct WalkState {
  int threads_wanted = 0;
  uint64_t next_id = 1;
  uint64_t current_id = 0;  // the frame whose folder is the current one; 0 none
  ReadPool* pool = nullptr;
  ReadPool* stopped = nullptr;  // the last walk's, told to end, not yet joined
  ReadBlock scratch;
  ReadBlock archive_scratch;
};
WalkState g_walk;

const char* walk_extension_list() {
  const std::string& list = config::info_config().extension_list;
  return list.empty() ? core::kDefaultExtensions : list.c_str();
}

bool walk_enters_folders() {
  const core::RunOptions& o = core::run_options();
  return o.list_dirs || o.scan_dirs || o.move_to_temp;
}

bool walk_enters(const platform::DirEntry& e) {
  return e.is_dir && e.name != "." && e.name != ".." && !e.hidden && walk_enters_folders();
}

// List and scan runs: no step moves, parks or joins a file anywhere but in
// the folder being walked, so what is read or listed early is what would be
// read or listed in its turn.
bool walk_moves_nothing() {
  const core::RunOptions& o = core::run_options();
  return o.list || o.scan;
}

constexpr uintptr_t kPage = 4096;

ReadBlock block_alloc(size_t size = kReadCap) {
  ReadBlock b;
  b.raw = std::malloc(size + kPage - 1);
  if (b.raw) b.bytes = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(b.raw) + kPage - 1) & ~(kPage - 1));
  return b;
}

bool walk_is_archive(const std::string& name) {
  const char* n = name.c_str();
  return core::matches_ext_list(".zip", n) || core::matches_ext_list(".rar", n) || core::matches_ext_list(".gz", n) ||
         core::matches_ext_list(".7z", n);
}

// What a batch does with an entry: read it as a plain image (what dispatch
// would send to the plain reader and the extension list takes) or as a ZIP
// archive; a job without an entry leaves it to the walk itself. ZIP archives
// are read whole, ahead or here, only in list and scan runs, where no step
// moves a file, so the bytes read are the bytes handled.
ReadJob walk_job(const platform::DirEntry& e, bool second_pass) {
  ReadJob job;
  if (e.is_dir || platform::is_move_temporary(e.name)) return job;
  if (second_pass && e.name.find("{Trov}") == std::string::npos) return job;
  const char* name = e.name.c_str();
  if (walk_is_archive(e.name)) {
    if (walk_moves_nothing() && core::matches_ext_list(".zip", name)) {
      job.entry = &e;
      job.zip = true;
    }
  } else if (core::matches_ext_list(walk_extension_list(), name)) {
    job.entry = &e;
  }
  return job;
}

// Reads a ZIP archive whole into `block`; true when it fits. An archive that
// does not fit, or cannot be read, is handled from disk, which also gives
// every message of a failed open.
bool zip_read_whole(const platform::Folder& folder, const platform::DirEntry& e, ReadBlock* block,
                    ZipReadAhead* ahead) {
  *ahead = ZipReadAhead{};
  if (!block->bytes) return false;
  uint32_t got = 0;
  if (platform::read_entry(folder, e, block->bytes, kZipReadAheadCap, &got) != platform::kOk ||
      got >= kZipReadAheadCap) {
    return false;
  }
  ahead->bytes = block->bytes;
  ahead->size = got;
  return true;
}

// Makes the frame's folder current, for a step that uses bare names.
[[nodiscard]] bool walk_be_in(const WalkFrame& frame) {
  if (g_walk.current_id == frame.id) return true;
  if (platform::enter_folder(frame.folder) != platform::kOk) return false;
  g_walk.current_id = frame.id;
  return true;
}

// Tells the reading threads, while it lives, that the main thread is at an
// archive of its own, so that none waits awake for it.
class MainLong {
 public:
  MainLong() {
    if (g_walk.pool) g_walk.pool->main_long.store(true);
  }
  ~MainLong() {
    if (g_walk.pool) g_walk.pool->main_long.store(false);
  }
  MainLong(const MainLong&) = delete;
  MainLong& operator=(const MainLong&) = delete;
};

int dispatch_archive(const char* name) {
  const MainLong busy;
  if (core::matches_ext_list(".zip", name)) {
    handle_zip_archive(name);
  } else if (core::matches_ext_list(".rar", name)) {
    handle_rar_archive(name);
  } else if (core::matches_ext_list(".7z", name)) {
    handle_7z_archive(name);
  } else {
    handle_gz_archive(name);
  }
  return 1;
}

// --- the read-ahead pool ---

// Spins until `ready()` or `wait` has passed, reading the clock only every
// 256 turns; true when ready.
template <typename Ready>
bool pool_wait_awake(std::chrono::microseconds wait, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (int spin = 1;; ++spin) {
    if (ready()) return true;
    if (spin % 256 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

bool pool_claimable(const ReadPool* p, uint64_t c) {
  const size_t k = static_cast<size_t>(c & kPositionMask);
  return k < p->job_count.load() && k < p->consumed.load() + p->ring.size();
}

// Wakes every sleeping thread, or only the first `most`; with `all`, every
// thread, asleep or not yet. Each is notified after its mutex is let go, so
// that it does not rise only to wait for the mutex.
void pool_wake(ReadPool* p, bool all, size_t most = SIZE_MAX) {
  if (!all && p->idle.load() == 0) return;
  for (const std::unique_ptr<Sleeper>& s : p->sleepers) {
    if (most == 0) return;
    bool wake = all;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->asleep) {
        s->asleep = false;
        p->idle.fetch_sub(1);
        --most;
        wake = true;
      }
    }
    if (wake) s->cv.notify_one();
  }
}

bool pool_has_work(const ReadPool* p) {
  if (pool_claimable(p, p->claimed.load(std::memory_order_acquire))) return true;
  for (const FolderAhead& a : p->ahead) {
    if (a.state.load(std::memory_order_acquire) == kAheadPosted) return true;
  }
  return false;
}

// Opens and lists a folder posted ahead that no other thread has taken, if
// there is one; true when this thread did.
bool pool_list_ahead(ReadPool* p) {
  for (FolderAhead& a : p->ahead) {
    int posted = kAheadPosted;
    if (!a.state.compare_exchange_strong(posted, kAheadTaken, std::memory_order_acq_rel)) continue;
    a.entries.clear();
    a.open_rc = platform::open_subfolder(a.parent, a.name, &a.folder);
    if (a.open_rc == platform::kOk) a.list_rc = platform::list_open_folder(a.folder, &a.entries);
    a.state.store(kAheadDone, std::memory_order_release);
    return true;
  }
  return false;
}

// The run that holds batch position `k`, which is claimed and not yet taken.
const ReadRun& pool_run_of(const ReadPool* p, size_t k) {
  const uint64_t split = p->split.load(std::memory_order_acquire);
  const size_t newer = static_cast<size_t>(split & 1);
  return p->runs[k >= (split >> 1) ? newer : newer ^ 1];
}

// Claims the next position of the batch and reads it into its slot; false
// when none may be claimed now (the batch is all claimed, or the ring is
// full), or when the next is not `only` (unless that is SIZE_MAX).
bool pool_read_one(ReadPool* p, size_t only = SIZE_MAX) {
  uint64_t c = p->claimed.load(std::memory_order_acquire);
  do {
    if (!pool_claimable(p, c)) return false;
    if (only != SIZE_MAX && (c & kPositionMask) != only) return false;
  } while (!p->claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
  const size_t k = static_cast<size_t>(c & kPositionMask);
  ReadSlot& slot = p->ring[k % p->ring.size()];
  const ReadRun& run = pool_run_of(p, k);
  const ReadJob& job = run.jobs[k - run.start];
  if (job.zip) {
    if (zip_read_whole(run.folder, *job.entry, &slot.archive, &slot.ahead)) {
      zip_read_ahead(&slot.ahead, slot.block.bytes);
    }
  } else {
    uint32_t got = 0;
    const int rc = platform::read_entry(run.folder, *job.entry, slot.block.bytes, kReadCap, &got);
    // The CRC too, where identification will want it: it is most of the work.
    slot.has_crc = rc == platform::kOk && is_accepted_size(got);
    slot.crc = slot.has_crc ? core::crc32_bytes(slot.block.bytes, got) : 0;
    slot.rc = rc;
    slot.got = got;
  }
  slot.job.store(k);
  // The one thread whose result reaches the count the main thread sleeps
  // for takes the count away and wakes it; the others do not queue on the
  // mutex behind it.
  const uint64_t handed = p->handed.fetch_add(1) + 1;
  uint64_t waits = p->main_waits.load();
  if (handed >= waits && p->main_waits.compare_exchange_strong(waits, UINT64_MAX)) {
    // Taking the mutex makes sure the main thread is in its wait; the notify
    // comes after it is let go, for the reason pool_wake gives.
    { std::lock_guard<std::mutex> lock(p->mutex); }
    p->done_cv.notify_one();
  }
  return true;
}

void pool_worker(ReadPool* p, Sleeper* me) {
  while (!p->stop.load()) {
    // The folder first: the walk will wait for it at the end of this batch.
    if (pool_list_ahead(p) || pool_read_one(p)) continue;
    const bool long_wait = (p->claimed.load() & kPositionMask) >= p->job_count.load() && !p->main_long.load();
    if (pool_wait_awake(long_wait ? p->end_wait : p->awake_wait, [&] {
          return pool_has_work(p) || p->stop.load() || (long_wait && p->main_long.load());
        })) {
      continue;
    }
    std::unique_lock<std::mutex> lock(me->mutex);
    for (;;) {
      // Counted idle before every look for work: a waker that changes the
      // work and then finds no one idle is sure this look sees its change.
      if (!me->asleep) {
        me->asleep = true;
        p->idle.fetch_add(1);
      }
      if (p->stop.load() || pool_has_work(p)) break;
      me->cv.wait(lock);
    }
    if (me->asleep) {  // risen by itself, with work or to stop
      me->asleep = false;
      p->idle.fetch_sub(1);
    }
  }
}

// The first thread starts the others, so that the main thread, which reads
// too while they start, does not wait on each thread's making.
void pool_first_worker(ReadPool* p) {
  for (size_t i = 1; i < p->threads.size(); ++i) {
    p->threads[i] = std::thread(pool_worker, p, p->sleepers[i].get());
  }
  pool_worker(p, p->sleepers[0].get());
}

int pool_thread_count() {
  if (g_walk.threads_wanted > 0) return std::min(g_walk.threads_wanted, kMaxThreads);
  return std::min(static_cast<int>(platform::usable_cores()), kMaxThreads);
}

// The pool, made at the first batch that wants one; null when a single
// thread reads or the blocks cannot be had.
ReadPool* pool_get() {
  if (g_walk.pool) return g_walk.pool;
  const int n = pool_thread_count();
  if (n <= 1) return nullptr;
  auto* p = new ReadPool;
  p->ring = std::vector<ReadSlot>(static_cast<size_t>(n) * kSlotsPerThread);
  // Every slot's blocks in one allocation, made here: blocks made one by one
  // as the threads first need them cost the threads an allocation each, and
  // those first reads ran markedly slower.
  const size_t plain = (kReadCap + kPage - 1) & ~(kPage - 1);
  const size_t archive = walk_moves_nothing() ? kZipReadAheadCap : 0;
  p->blocks = block_alloc(p->ring.size() * (plain + archive));
  if (!p->blocks.bytes) {
    delete p;
    return nullptr;
  }
  uint8_t* at = p->blocks.bytes;
  for (ReadSlot& s : p->ring) {
    s.block.bytes = at;
    at += plain;
    if (archive == 0) continue;
    s.archive.bytes = at;
    at += archive;
  }
  const unsigned cores = platform::usable_cores();
  const bool spare = cores > static_cast<unsigned>(n);
  p->awake_wait = std::chrono::microseconds(spare ? kAwakeWaitSpareCore : kAwakeWait);
  p->end_wait = spare && walk_moves_nothing() ? std::chrono::microseconds(kBatchEndWaitSpareCore) : p->awake_wait;
  for (int i = 0; i < n; ++i) p->sleepers.push_back(std::make_unique<Sleeper>());
  p->threads.resize(static_cast<size_t>(n));
  p->threads[0] = std::thread(pool_first_worker, p);
  g_walk.pool = p;
  return p;
}

// Tells the threads to end. They end while the run goes on, and
// pool_release joins them later: ending them and freeing their stacks takes
// about a millisecond, which the reports' writing then covers.
void pool_stop() {
  ReadPool* p = g_walk.pool;
  if (!p) return;
  p->stop.store(true);
  pool_wake(p, true);
  g_walk.pool = nullptr;
  g_walk.stopped = p;
}

// Joins the threads of the stopped pool and frees it.
void pool_release() {
  pool_stop();
  ReadPool* p = g_walk.stopped;
  if (!p) return;
  // The first thread has started every other one before it ends.
  for (std::thread& t : p->threads) t.join();
  std::free(p->blocks.raw);
  delete p;
  g_walk.stopped = nullptr;
}

void pool_abandon(ReadPool* p);

// Starts a batch; every result of the one before has been taken.
void pool_start(ReadPool* p, const platform::Folder& folder, std::vector<ReadJob> jobs) {
  // A run added for a folder the walk then did not read is given up.
  if (p->chained) pool_abandon(p);
  // The last thread of the batch before may not have counted its result yet.
  while (p->handed.load() != p->expect) std::this_thread::yield();
  p->base = p->expect;
  p->job_count.store(0);
  const size_t n = jobs.size();
  p->expect = p->base + n;
  p->newer = 0;
  p->runs[0].folder = folder;
  p->runs[0].jobs = std::move(jobs);
  p->runs[0].start = 0;
  p->split.store(0, std::memory_order_release);
  p->consumed.store(0);
  for (ReadSlot& s : p->ring) s.job.store(SIZE_MAX);
  p->claimed.store(++p->batch << 32, std::memory_order_release);
  p->job_count.store(n);
  pool_wake(p, false);
}

// Adds the first run of the next folder to the batch, so that the threads
// go on into it while the walk takes the last results of this one.
void pool_chain(ReadPool* p, const platform::Folder& folder, std::vector<ReadJob> jobs) {
  const size_t start = p->job_count.load();
  const size_t n = jobs.size();
  const size_t older = p->newer ^ 1;
  p->runs[older].folder = folder;
  p->runs[older].jobs = std::move(jobs);
  p->runs[older].start = start;
  p->split.store((static_cast<uint64_t>(start) << 1) | older, std::memory_order_release);
  p->newer = older;
  p->chained = true;
  p->expect += n;
  p->job_count.store(start + n, std::memory_order_release);
  pool_wake(p, false);
}

// Waits for the result of batch position `k`; it stays in its slot until
// pool_done(k).
const ReadSlot& pool_wait(ReadPool* p, size_t k) {
  ReadSlot& slot = p->ring[k % p->ring.size()];
  // Rather than wait for a result no thread has begun (while the threads
  // start, or where they fall behind), the main thread reads it itself. It
  // reads no further ahead: its own steps come first.
  if (slot.job.load(std::memory_order_acquire) != k) (void)pool_read_one(p, k);
  // A read from the page cache takes microseconds: waiting awake saves the
  // system calls of sleeping and being woken.
  if (pool_wait_awake(p->awake_wait, [&] { return slot.job.load(std::memory_order_acquire) == k; })) return slot;
  // Still not in: reads are slow (a cold disk), and the main thread reads
  // what no thread has taken yet rather than sleep, one file at a time.
  while (slot.job.load(std::memory_order_acquire) != k && pool_read_one(p)) {
  }
  std::unique_lock<std::mutex> lock(p->mutex);
  while (slot.job.load() != k) {
    // Woken once half a ring more is read, not for each file, so that the
    // next results are mostly there without another sleep; never later than
    // the last position already claimed, whose result is sure to come.
    const uint64_t in = p->handed.load() - p->base;
    const uint64_t claimed = std::max<uint64_t>(p->claimed.load() & kPositionMask, k + 1);
    const uint64_t want = std::max<uint64_t>(std::min<uint64_t>(k + p->ring.size() / 2, p->job_count.load()), in + 1);
    p->main_waits.store(p->base + std::min(want, claimed));
    if (slot.job.load() == k) break;
    p->done_cv.wait(lock);
  }
  p->main_waits.store(UINT64_MAX);
  return slot;
}

void pool_done(ReadPool* p, size_t k) {
  p->consumed.store(k + 1);
  // Sleeping threads are woken once half the ring is free, not for every
  // freed slot, so each wake buys several reads.
  if (p->idle.load() == 0) return;
  const size_t claimed = static_cast<size_t>(p->claimed.load() & kPositionMask);
  if (claimed >= p->job_count.load() || (k + 1 + p->ring.size() - claimed) * 2 < p->ring.size()) return;
  pool_wake(p, false);
}

// Ends a batch early: no further reads start, those under way finish.
void pool_abandon(ReadPool* p) {
  const uint64_t was = p->claimed.exchange((++p->batch << 32) | kPositionMask);
  p->expect = p->base + (was & kPositionMask);
  std::unique_lock<std::mutex> lock(p->mutex);
  while (p->handed.load() < p->expect) {
    p->main_waits.store(p->expect);
    if (p->handed.load() >= p->expect) break;
    p->done_cv.wait(lock);
  }
  p->main_waits.store(UINT64_MAX);
  p->job_count.store(0);
  p->chained = false;
}

// The batch the walk of `folder` starts with `jobs`, if it was added to the
// one before: true with its first position and its end.
bool pool_take_chained(ReadPool* p, const platform::Folder& folder, const std::vector<ReadJob>& jobs,
                       size_t* pos, size_t* end) {
  if (!p->chained) return false;
  const ReadRun& run = p->runs[p->newer];
  if (run.folder.handle != folder.handle || run.jobs.size() != jobs.size() || run.jobs[0].entry != jobs[0].entry) {
    return false;
  }
  p->chained = false;
  *pos = run.start;
  *end = run.start + run.jobs.size();
  return true;
}

// Ends the reads added for `folder` that its walk never reached: they use
// its handle and its listing, which go once its walk is over.
void pool_drop_chained(ReadPool* p, const platform::Folder& folder) {
  if (p && p->chained && p->runs[p->newer].folder.handle == folder.handle) pool_abandon(p);
}

// --- plain images ---

// What the read of one plain image gave; the bytes are at `bytes`.
struct PlainRead {
  int rc = 0;
  uint32_t got = 0;
  const uint8_t* bytes = nullptr;
  uint32_t crc = 0;
  bool has_crc = false;  // `crc` is the CRC-32 of the bytes
};

// Reads one plain image on the main thread: straight into the image buffer
// when it is there and large enough for any image, else into the scratch
// block (the image buffer then gets the bytes once their size is known).
PlainRead plain_read_here(const WalkFrame& frame, const platform::DirEntry& e) {
  PlainRead r;
  uint8_t* dest = nullptr;
  if (core::image_buffer_present() && core::image_buffer_capacity() > kMaxImageSize) {
    dest = core::image_buffer();
  } else {
    if (!g_walk.scratch.bytes) g_walk.scratch = block_alloc();
    dest = g_walk.scratch.bytes;
  }
  if (!dest) {
    r.rc = platform::kErrAccessDenied;
    return r;
  }
  r.rc = platform::read_entry(frame.folder, e, dest, kReadCap, &r.got);
  r.bytes = dest;
  return r;
}

// Identifies one plain image from its read. False when the walk of this
// folder must stop: its folder could not be made current for a bare-name step.
[[nodiscard]] bool plain_handle(const WalkFrame& frame, const platform::DirEntry& e, const PlainRead& r) {
  const char* name = e.name.c_str();
  if (r.rc != platform::kOk) {
    core::log_message("Cannot open %s\n", core::shown_name(name).c_str());
    return true;
  }
  if (r.got < kMinImageSize || r.got > kMaxImageSize) {
    // No image has this size: the user hears so, and the buffer never grows
    // for a file larger than any image.
    core::log_message("Unrecognized image size in %s\n", core::shown_name(name).c_str());
    return true;
  }
  core::ensure_image_buffer(r.got);
  uint8_t* buf = core::image_buffer();
  if (!buf) return true;  // "Oops. No memory!" has been shown; the file is skipped
  // Only the join of a split image looks at the bytes once the CRC is known.
  const bool may_join = core::matches_ext_list(".1.078", name);
  if (r.bytes != buf && (!r.has_crc || may_join)) std::memcpy(buf, r.bytes, r.got);
  const core::RunOptions& o = core::run_options();
  // Moves and the join name files by bare names.
  if ((o.rename || o.move_to_temp || may_join) && !walk_be_in(frame)) return false;
  if (r.has_crc) {
    identify_read_image(0, r.got, name, core::kPlainFile, r.crc);
  } else {
    identify_image(0, r.got, name, core::kPlainFile);
  }
  return true;
}

// A ZIP archive read whole (its bytes in `ahead`), or, where that failed,
// from disk. False as for plain_handle.
[[nodiscard]] bool zip_handle(const WalkFrame& frame, const platform::DirEntry& e, const ZipReadAhead& ahead) {
  if (!walk_be_in(frame)) return false;
  if (ahead.bytes) {
    handle_zip_archive_read(e.name.c_str(), ahead);
  } else {
    const MainLong busy;
    handle_zip_archive(e.name.c_str());
  }
  return true;
}

// --- folders ---

bool walk_entries(const WalkFrame& frame, const std::vector<platform::DirEntry>& entries);

// The no-scan markers' names, the family's first. Made once: the walk asks
// for every file of a folder its threads may go on into.
const std::array<std::string, 2>& walk_marker_names() {
  static const std::array<std::string, 2> names = [] {
    const std::string family = std::string("_noscan.") + core::kFamilyWord;
    return std::array<std::string, 2>{family, family + core::kSystemTag};
  }();
  return names;
}

bool walk_is_marker(const std::string& name) {
  const std::array<std::string, 2>& markers = walk_marker_names();
  return name == markers[0] || name == markers[1];
}

bool walk_marker_in(const WalkFrame& frame, const std::vector<platform::DirEntry>& entries) {
  for (const std::string& marker : walk_marker_names()) {
    for (const platform::DirEntry& e : entries) {
      // Present when it can be opened for reading, as a user would expect.
      if (!e.is_dir && e.name == marker && platform::file_opens_at(frame.folder, marker)) return true;
    }
  }
  return false;
}

// A folder that can be entered but not listed still has its marker honoured.
bool walk_marker_behind(const WalkFrame& parent, const std::string& name) {
  for (const std::string& marker : walk_marker_names()) {
    if (platform::file_opens_at(parent.folder, name + platform::kSep + marker)) return true;
  }
  return false;
}

// One line for a folder that cannot be entered or listed; its files are
// passed over.
void walk_cannot_open(const std::string& folder, int code) {
  core::log_message("Cannot open folder %s: %s\n", core::shown_name(folder).c_str(),
                    platform::error_text(code).c_str());
}

// Posts `next`, a folder of `parent` the walk will enter after the one it is
// entering, to be listed ahead; only where the pool is there already, the
// folder is not posted yet, and a place for it is free.
void ahead_post(const WalkFrame& parent, const std::string* next) {
  ReadPool* p = g_walk.pool;
  if (!p || !next || !walk_moves_nothing()) return;
  for (const FolderAhead& a : p->ahead) {
    if (a.state.load(std::memory_order_acquire) != kAheadFree && a.parent_id == parent.id && a.name == *next) return;
  }
  for (FolderAhead& a : p->ahead) {
    if (a.state.load(std::memory_order_acquire) != kAheadFree) continue;
    a.parent = parent.folder;
    a.parent_id = parent.id;
    a.name = *next;
    a.state.store(kAheadPosted, std::memory_order_release);
    pool_wake(p, false, 1);
    return;
  }
}

// Waits for the folder listed ahead, if it is not to be taken back.
bool ahead_finish(FolderAhead* a) {
  int state = kAheadPosted;
  if (a->state.compare_exchange_strong(state, kAheadFree, std::memory_order_acq_rel)) return false;
  // A listing takes microseconds; the thread that took it is at it.
  while (a->state.load(std::memory_order_acquire) != kAheadDone) std::this_thread::yield();
  return true;
}

// The folder `name` of `parent` as listed ahead, if it was posted: true with
// what open_subfolder and list_open_folder gave. A request not yet begun is
// taken back, and the caller lists the folder itself.
bool ahead_take(const WalkFrame& parent, const std::string& name, int* open_rc, platform::Folder* folder,
                int* list_rc, std::vector<platform::DirEntry>* entries) {
  ReadPool* p = g_walk.pool;
  if (!p) return false;
  for (FolderAhead& a : p->ahead) {
    if (a.state.load(std::memory_order_acquire) == kAheadFree || a.parent_id != parent.id || a.name != name) continue;
    if (!ahead_finish(&a)) return false;
    *open_rc = a.open_rc;
    *folder = a.folder;
    *list_rc = a.list_rc;
    *entries = std::move(a.entries);
    a.state.store(kAheadFree, std::memory_order_release);
    return true;
  }
  return false;
}

// A folder of `parent` listed ahead that the walk will not enter after all
// (it stopped early) is closed.
void ahead_drop(const WalkFrame& parent) {
  ReadPool* p = g_walk.pool;
  if (!p) return;
  for (FolderAhead& a : p->ahead) {
    if (a.state.load(std::memory_order_acquire) == kAheadFree || a.parent_id != parent.id) continue;
    if (ahead_finish(&a) && a.open_rc == platform::kOk) platform::close_folder(&a.folder);
    a.state.store(kAheadFree, std::memory_order_release);
  }
}

// The jobs of the first batch the walk of `entries` starts, if that batch
// comes before any folder the walk enters there; empty otherwise, and where
// a no-scan marker may stop the walk of the folder.
std::vector<ReadJob> walk_first_batch(const std::vector<platform::DirEntry>& entries) {
  const bool second_pass = core::run_state().second_pass;
  std::vector<ReadJob> jobs;
  size_t i = 0;
  for (; i < entries.size(); ++i) {
    const platform::DirEntry& e = entries[i];
    if (e.is_dir) {
      if (walk_enters(e)) return {};
      continue;
    }
    if (walk_job(e, second_pass).entry) break;
  }
  for (; i < entries.size() && !entries[i].is_dir; ++i) {
    const ReadJob job = walk_job(entries[i], second_pass);
    if (job.entry) jobs.push_back(job);
  }
  for (const platform::DirEntry& e : entries) {
    if (!e.is_dir && walk_is_marker(e.name)) return {};
  }
  return jobs;
}

// Adds to the batch under way, the last of `frame`, the first batch of the
// folder the walk enters next, once that folder is listed ahead; true when
// there is nothing more to try.
bool walk_chain_next(ReadPool* p, const WalkFrame& frame) {
  if (!frame.next_follows || !frame.next || !walk_moves_nothing() || p->chained) return true;
  for (FolderAhead& a : p->ahead) {
    const int state = a.state.load(std::memory_order_acquire);
    if (state == kAheadFree || a.parent_id != frame.parent->id || a.name != *frame.next) continue;
    if (state != kAheadDone) return false;
    if (a.open_rc != platform::kOk) return true;
    std::vector<ReadJob> jobs = walk_first_batch(a.entries);
    if (jobs.size() >= kPoolMinBatch) pool_chain(p, a.folder, std::move(jobs));
    return true;
  }
  return true;
}

// Walks the folder `name` of `parent`. `next` and `after_next` are the
// folders the walk will enter after it, if any, and `follows` says that the
// walk does nothing in `parent` between this folder and `next`.
void walk_enter(const WalkFrame& parent, const std::string& name, const std::string* next, bool follows,
                const std::string* after_next) {
  // Every folder is walked as ".", so the path shown is one level deep.
  std::string sub = ".";
  sub += platform::kSep;
  sub += name;
  std::string line = "Scanning ";
  line += core::shown_name(sub);
  line += platform::kSep;
  line += '*';
  line += walk_extension_list();
  line += '\n';
  core::log_text(line);

  WalkFrame frame;
  frame.parent = &parent;
  frame.next = next;
  frame.next_follows = follows;
  std::vector<platform::DirEntry> entries;
  int rc = platform::kOk;
  // A listing that fails, at the start or midway, ends this folder's walk
  // after the entries it delivered.
  int listed = platform::kOk;
  if (!ahead_take(parent, name, &rc, &frame.folder, &listed, &entries)) {
    rc = platform::open_subfolder(parent.folder, name, &frame.folder);
    if (rc == platform::kOk) listed = platform::list_open_folder(frame.folder, &entries);
  }
  ahead_post(parent, next);
  ahead_post(parent, after_next);
  if (rc != platform::kOk) {
    // Searchable but not readable: the marker inside still counts.
    if (rc == platform::kErrAccessDenied && walk_marker_behind(parent, name)) {
      core::log_text("Skipping " + core::shown_name(sub) + " (noscan file found)\n");
    } else {
      walk_cannot_open(sub, rc);
    }
    return;
  }
  frame.id = g_walk.next_id++;
  if (walk_marker_in(frame, entries)) {
    core::log_text("Skipping " + core::shown_name(sub) + " (noscan file found)\n");
  } else {
    if (listed != platform::kOk) walk_cannot_open(sub, listed);
    (void)walk_entries(frame, entries);
  }
  pool_drop_chained(g_walk.pool, frame.folder);
  platform::close_folder(&frame.folder);
}

// Walks one listed folder. False when it stopped early.
bool walk_entries(const WalkFrame& frame, const std::vector<platform::DirEntry>& entries) {
  const bool second_pass = core::run_state().second_pass;
  ReadPool* pool = nullptr;   // set while a batch runs in the pool
  size_t batch_pos = 0;       // next batch position the walk takes
  size_t batch_size = 0;
  size_t batch_end = 0;       // entries index where the batch ends
  bool chain_tried = true;    // the next folder's first batch was added, or cannot be
  bool ok = true;
  // What each entry is to the batches, decided once: a batch looks ahead
  // over the entries the walk then takes one by one.
  std::vector<ReadJob> jobs_of(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) jobs_of[i] = walk_job(entries[i], second_pass);
  for (size_t i = 0; i < entries.size() && ok; ++i) {
    const platform::DirEntry& e = entries[i];
    if (e.is_dir) {
      if (!walk_enters(e)) continue;
      const std::string* next = nullptr;
      const std::string* after_next = nullptr;
      bool follows = true;
      for (size_t j = i + 1; j < entries.size() && !after_next; ++j) {
        const platform::DirEntry& f = entries[j];
        if (walk_enters(f)) {
          if (next) {
            after_next = &f.name;
          } else {
            next = &f.name;
          }
        } else if (!next && !f.is_dir &&
                   (jobs_of[j].entry || walk_is_archive(f.name) || platform::is_move_temporary(f.name))) {
          follows = false;
        }
      }
      walk_enter(frame, e.name, next, follows, after_next);
      continue;
    }
    if (platform::is_move_temporary(e.name)) {
      // What a stopped move across file systems left is no image; it goes.
      ok = walk_be_in(frame);
      if (ok) (void)renaming::drop_if_move_leftover(e.name);
      continue;
    }
    if (second_pass && e.name.find("{Trov}") == std::string::npos) continue;
    const ReadJob& job = jobs_of[i];
    if (!job.entry) {
      if (walk_is_archive(e.name)) {
        ok = walk_be_in(frame);
        if (ok) dispatch_archive(e.name.c_str());
      }
      continue;
    }
    if (i >= batch_end) {
      // A new batch: the files to read up to the next folder, which must be
      // walked with the pool free.
      std::vector<ReadJob> jobs;
      size_t j = i;
      for (; j < entries.size() && !entries[j].is_dir; ++j) {
        if (jobs_of[j].entry) jobs.push_back(jobs_of[j]);
      }
      batch_end = j;
      batch_pos = 0;
      batch_size = jobs.size();
      pool = jobs.size() >= kPoolMinBatch ? pool_get() : nullptr;
      if (pool && !pool_take_chained(pool, frame.folder, jobs, &batch_pos, &batch_size)) {
        pool_start(pool, frame.folder, std::move(jobs));
      }
      chain_tried = batch_end < entries.size() || !pool;
    }
    if (pool) {
      const ReadSlot& slot = pool_wait(pool, batch_pos);
      if (job.zip) {
        ok = zip_handle(frame, e, slot.ahead);
      } else {
        PlainRead r;
        r.rc = slot.rc;
        r.got = slot.got;
        r.bytes = slot.block.bytes;
        r.crc = slot.crc;
        r.has_crc = slot.has_crc;
        ok = plain_handle(frame, e, r);
      }
      pool_done(pool, batch_pos);
      if (!chain_tried) chain_tried = walk_chain_next(pool, frame);
      if (++batch_pos == batch_size) pool = nullptr;
    } else if (job.zip) {
      ZipReadAhead here;
      if (!g_walk.archive_scratch.bytes) g_walk.archive_scratch = block_alloc(kZipReadAheadCap);
      (void)zip_read_whole(frame.folder, e, &g_walk.archive_scratch, &here);
      ok = zip_handle(frame, e, here);
    } else {
      ok = plain_handle(frame, e, plain_read_here(frame, e));
    }
  }
  if (pool) pool_abandon(pool);
  ahead_drop(frame);
  return ok;
}

}  // namespace

int walk_folder(const char* folder) {
  // Reading threads look CRCs up in the known table (the ZIP read ahead), so
  // it is made here, before any of them runs, never lazily by one of them.
  (void)database::known_rom(0);
  pool_release();  // an earlier walk's
  // The caller's folder, to be made current again at the end.
  WalkFrame home;
  if (int rc = platform::open_folder(".", &home.folder)) {
    walk_cannot_open(folder, rc);
    return 0;
  }
  home.id = g_walk.next_id++;
  g_walk.current_id = home.id;
  WalkFrame root;
  const bool here = std::strcmp(folder, ".") == 0;
  if (here) {
    root.folder = home.folder;
    root.id = home.id;
  } else if (int rc = platform::open_folder(folder, &root.folder)) {
    walk_cannot_open(folder, rc);
  } else {
    root.id = g_walk.next_id++;
  }
  if (root.id != 0) {
    std::vector<platform::DirEntry> entries;
    if (int rc = platform::list_open_folder(root.folder, &entries)) walk_cannot_open(folder, rc);
    (void)walk_entries(root, entries);
    if (!here) platform::close_folder(&root.folder);
  }
  pool_stop();
  if (g_walk.current_id != home.id) (void)platform::enter_folder(home.folder);
  platform::close_folder(&home.folder);
  g_walk.current_id = 0;
  return 0;
}

void set_read_threads(int count) { g_walk.threads_wanted = count; }

void end_walks() { pool_release(); }

void reset_walker() {
  pool_release();
  std::free(g_walk.scratch.raw);
  std::free(g_walk.archive_scratch.raw);
  g_walk = WalkState{};
}

}  // namespace scan
