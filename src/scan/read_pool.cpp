// The walk's read-ahead pool; see read_pool.h.
#include "scan/read_pool.h"

#include <algorithm>

#include "core/deflate_codec.h"

namespace scan {
namespace {

// Results a thread may have waiting; more slots mean fewer sleeps and wakes.
constexpr size_t kSlotsPerThread = 8;
// How long, in microseconds, a thread of the walk waits awake for work or a
// result before it sleeps: a sleep and its wake cost system calls on both
// sides, while freed slots come within microseconds and the next folder's
// batch within a couple of hundred (the main thread lists the folder). So
// long only where a core is spare for each thread; where the threads share
// the cores with the main thread or with other work on the machine, they
// give the core up almost at once.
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
// How long the owner waits awake for a result that a thread has begun
// before it reads the file itself: a read from the page cache takes ten
// microseconds or so, so a thread still at it after this long has lost its
// core to other work (or waits on a disk, where a second read of the file
// costs no more than waiting). At most this many taken over at once.
constexpr int kTakeOverWait = 40;
constexpr size_t kMostTakenOver = 8;

constexpr uint64_t kPositionMask = 0xFFFFFFFFu;

size_t round_to_page(size_t n) { return (n + AlignedBlock::kAlign - 1) & ~(AlignedBlock::kAlign - 1); }

// Spins until `ready()` or `wait` has passed, reading the clock only every
// 256 turns; true when ready.
template <typename Ready>
bool wait_awake(std::chrono::microseconds wait, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (int spin = 1;; ++spin) {
    if (ready()) return true;
    if (spin % 256 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

AlignedBlock::AlignedBlock(size_t size)
    : bytes_(static_cast<uint8_t*>(::operator new[](size, std::align_val_t(kAlign), std::nothrow))) {}

bool read_zip_whole(const platform::Folder& folder, const char* name, bool link, uint8_t* block, ZipReadAhead* ahead) {
  *ahead = ZipReadAhead{};
  if (!block) return false;
  uint32_t got = 0;
  if (!platform::read_entry(folder, name, link, block, kZipReadAheadCap, &got).ok() || got >= kZipReadAheadCap) {
    return false;
  }
  ahead->bytes = block;
  ahead->size = got;
  return true;
}

std::unique_ptr<ReadPool> ReadPool::make(int threads, unsigned cores, bool zips) {
  if (threads < 2) return nullptr;
  auto p = std::make_unique<ReadPool>(Key{});
  p->ring_ = std::vector<Slot>(static_cast<size_t>(threads) * kSlotsPerThread);
  // Every slot's blocks in one allocation, made here: blocks made one by one
  // as the threads first need them cost the threads an allocation each, and
  // those first reads ran markedly slower.
  const size_t plain = round_to_page(kReadCap);
  const size_t archive = zips ? kZipReadAheadCap : 0;
  p->blocks_ = AlignedBlock((p->ring_.size() + 1) * (plain + archive));
  if (!p->blocks_) return nullptr;
  uint8_t* at = p->blocks_.bytes();
  auto place = [&](Slot& s) {
    s.block = at;
    at += plain;
    if (archive == 0) return;
    s.archive = at;
    at += archive;
  };
  for (Slot& s : p->ring_) place(s);
  place(p->own_);
  p->taken_over_.reserve(kMostTakenOver);
  const bool spare = cores > static_cast<unsigned>(threads);
  p->spare_ = spare;
  p->awake_wait_ = std::chrono::microseconds(spare ? kAwakeWaitSpareCore : kAwakeWait);
  p->end_wait_ = spare && zips ? std::chrono::microseconds(kBatchEndWaitSpareCore) : p->awake_wait_;
  for (int i = 0; i < threads; ++i) p->sleepers_.push_back(std::make_unique<Sleeper>());
  p->threads_.resize(static_cast<size_t>(threads));
  p->threads_[0] = std::thread(&ReadPool::first_work, p.get());
  return p;
}

ReadPool::~ReadPool() {
  stop();
  // The first thread has started every other one before it ends.
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ReadPool::stop() {
  stop_.store(true);
  wake(true);
}

bool ReadPool::claimable(uint64_t c) const {
  const size_t k = static_cast<size_t>(c & kPositionMask);
  return k < job_count_.load() && k < consumed_.load() + ring_.size();
}

// Wakes every sleeping thread, or only the first `most`; with `all`, every
// thread, asleep or not yet. Each is notified after its mutex is let go, so
// that it does not rise only to wait for the mutex.
void ReadPool::wake(bool all, size_t most) {
  if (!all && idle_.load() == 0) return;
  for (const std::unique_ptr<Sleeper>& s : sleepers_) {
    if (most == 0) return;
    bool woken = all;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->asleep) {
        s->asleep = false;
        idle_.fetch_sub(1);
        --most;
        woken = true;
      }
    }
    if (woken) s->cv.notify_one();
  }
}

// The sleeping threads worth waking for `reads` new reads. Where a core is
// spare for each, all of them: they seldom sleep there. Where the cores are
// shared, a thread that wakes waits for a core and then reads until the ring
// is full or the batch is claimed, so one for every two threads' slots is
// enough; each wake beyond costs a sleep and a wake for a read or two, and
// the main thread reads what no thread has begun.
size_t ReadPool::threads_for(size_t reads) const {
  if (spare_) return SIZE_MAX;
  return std::max<size_t>(1, (reads + 2 * kSlotsPerThread - 1) / (2 * kSlotsPerThread));
}

bool ReadPool::has_work() const {
  if (claimable(claimed_.load(std::memory_order_acquire))) return true;
  for (const FolderAhead& a : ahead_) {
    if (a.state.load(std::memory_order_acquire) == kAheadPosted) return true;
  }
  return false;
}

// Opens and lists a folder posted ahead that no other thread has taken, if
// there is one; true when this thread did.
bool ReadPool::list_ahead() {
  for (FolderAhead& a : ahead_) {
    int posted = kAheadPosted;
    if (!a.state.compare_exchange_strong(posted, kAheadTaken, std::memory_order_acq_rel)) continue;
    FolderListing& l = a.listing;
    l.entries.clear();
    l.open_rc = platform::open_subfolder(a.parent, a.name, &l.folder);
    if (l.open_rc.ok()) {
      l.list_rc = platform::list_open_folder(l.folder, &l.entries, listing_filter_);
    }
    a.state.store(kAheadDone, std::memory_order_release);
    return true;
  }
  return false;
}

// The run that holds batch position `k`, which is claimed and not yet taken.
const ReadPool::Run& ReadPool::run_of(size_t k) const {
  const uint64_t split = split_.load(std::memory_order_acquire);
  const size_t newer = static_cast<size_t>(split & 1);
  return runs_[k >= (split >> 1) ? newer : newer ^ 1];
}

// Claims the next position of the batch and reads it into its slot; false
// when none may be claimed now (the batch is all claimed, or the ring is
// full), or when the next is not `only` (unless that is SIZE_MAX).
bool ReadPool::read_one(size_t only) {
  uint64_t c = claimed_.load(std::memory_order_acquire);
  do {
    if (!claimable(c)) return false;
    if (only != SIZE_MAX && (c & kPositionMask) != only) return false;
  } while (!claimed_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
  const size_t k = static_cast<size_t>(c & kPositionMask);
  Slot& slot = ring_[k % ring_.size()];
  read_into(k, &slot);
  slot.job.store(k);
  // The one thread whose result reaches the count the owner sleeps for
  // takes the count away and wakes it; the others do not queue on the mutex
  // behind it.
  const uint64_t handed = handed_.fetch_add(1) + 1;
  uint64_t waits = owner_waits_.load();
  if (handed >= waits && owner_waits_.compare_exchange_strong(waits, UINT64_MAX)) {
    // Taking the mutex makes sure the owner is in its wait; the notify comes
    // after it is let go, for the reason wake gives.
    { std::lock_guard<std::mutex> lock(mutex_); }
    done_cv_.notify_one();
  }
  return true;
}

// Reads batch position `k` (claimed, not yet taken) into `slot`'s result.
void ReadPool::read_into(size_t k, Slot* into) {
  Slot& slot = *into;
  const Run& run = run_of(k);
  const ReadJob& job = run.jobs[k - run.start];
  if (job.zip) {
    const platform::ListedEntry& e = run.list[job.entry];
    if (read_zip_whole(run.folder, run.names + e.name_at, e.link, slot.archive, &slot.result.zip)) {
      zip_read_ahead(&slot.result.zip, slot.block, *listing_rules_.ctx);
    }
  } else {
    PlainRead& r = slot.result.plain;
    uint32_t got = 0;
    const platform::ListedEntry& e = run.list[job.entry];
    const platform::Status rc = platform::read_entry(run.folder, run.names + e.name_at, e.link, slot.block, kReadCap, &got);
    // The CRC too, where identification will want it: it is most of the work.
    r.has_crc = rc.ok() && is_accepted_size(got);
    r.crc = r.has_crc ? core::crc32_bytes(slot.block, got) : 0;
    r.rc = rc;
    r.got = got;
    r.bytes = slot.block;
  }
}

void ReadPool::work(Sleeper* me) {
  while (!stop_.load()) {
    // The folder first: the walk will wait for it at the end of this batch.
    if (list_ahead() || read_one()) continue;
    const bool long_wait = (claimed_.load() & kPositionMask) >= job_count_.load() && !owner_busy_.load();
    if (wait_awake(long_wait ? end_wait_ : awake_wait_,
                   [&] { return has_work() || stop_.load() || (long_wait && owner_busy_.load()); })) {
      continue;
    }
    std::unique_lock<std::mutex> lock(me->mutex);
    for (;;) {
      // Counted idle before every look for work: a waker that changes the
      // work and then finds no one idle is sure this look sees its change.
      if (!me->asleep) {
        me->asleep = true;
        idle_.fetch_add(1);
      }
      if (stop_.load() || has_work()) break;
      me->cv.wait(lock);
    }
    if (me->asleep) {  // risen by itself, with work or to stop
      me->asleep = false;
      idle_.fetch_sub(1);
    }
  }
}

// The first thread starts the others, so that the owner, which reads too
// while they start, does not wait on each thread's making.
void ReadPool::first_work() {
  for (size_t i = 1; i < threads_.size(); ++i) {
    threads_[i] = std::thread(&ReadPool::work, this, sleepers_[i].get());
  }
  work(sleepers_[0].get());
}

void ReadPool::start(const platform::Folder& folder, const platform::FolderEntries& entries, std::vector<ReadJob> jobs) {
  if (chained_) abandon();
  // The last thread of the batch before may not have counted its result yet.
  while (handed_.load() != expect_) std::this_thread::yield();
  base_ = expect_;
  taken_over_.clear();  // every thread is done
  job_count_.store(0);
  const size_t n = jobs.size();
  expect_ = base_ + n;
  newer_ = 0;
  runs_[0].folder = folder;
  runs_[0].list = entries.begin();
  runs_[0].names = entries.name_block();
  runs_[0].jobs = std::move(jobs);
  runs_[0].start = 0;
  split_.store(0, std::memory_order_release);
  consumed_.store(0);
  for (Slot& s : ring_) s.job.store(SIZE_MAX);
  claimed_.store(++batch_ << 32, std::memory_order_release);
  job_count_.store(n);
  wake(false, threads_for(n));
}

void ReadPool::chain(const platform::Folder& folder, const platform::FolderEntries& entries, std::vector<ReadJob> jobs) {
  const size_t start = job_count_.load();
  const size_t n = jobs.size();
  const size_t older = newer_ ^ 1;
  // A thread still at a position the owner took over may be reading from
  // the older run, which is rewritten here.
  finish_taken_over();
  runs_[older].folder = folder;
  runs_[older].list = entries.begin();
  runs_[older].names = entries.name_block();
  runs_[older].jobs = std::move(jobs);
  runs_[older].start = start;
  split_.store((static_cast<uint64_t>(start) << 1) | older, std::memory_order_release);
  newer_ = older;
  chained_ = true;
  expect_ += n;
  job_count_.store(start + n, std::memory_order_release);
  wake(false, threads_for(n));
}

const ReadPool::Result& ReadPool::wait(size_t k) {
  Slot& slot = ring_[k % ring_.size()];
  free_taken_over(k);
  // A ring past a position taken over whose thread is not done, no thread
  // may claim: the slot is still that thread's. Rather than wait for it to
  // be run again (on a busy machine, milliseconds), the owner reads on by
  // itself, one position at a time, until it is done.
  if (!taken_over_.empty() && k >= taken_over_.front() + ring_.size()) {
    uint64_t c = claimed_.load(std::memory_order_acquire);
    if ((c & kPositionMask) == k && claimed_.compare_exchange_strong(c, c + 1, std::memory_order_acq_rel)) {
      read_into(k, &own_);
      handed_.fetch_add(1);
      return own_.result;
    }
  }
  // Rather than wait for a result no thread has begun (while the threads
  // start, or where they fall behind), the owner reads it itself. It reads
  // no further ahead: its own steps come first.
  if (slot.job.load(std::memory_order_acquire) != k) (void)read_one(k);
  // A read from the page cache takes microseconds: waiting awake saves the
  // system calls of sleeping and being woken.
  const auto ready = [&] { return slot.job.load(std::memory_order_acquire) == k; };
  if (wait_awake(std::chrono::microseconds(kTakeOverWait), ready)) return slot.result;
  // Still not in: the thread lost its core, or reads are slow (a cold disk).
  // The owner reads what no thread has taken yet, one file at a time, and
  // then this one itself rather than wait for that thread.
  while (!ready() && read_one()) {
  }
  const bool begun = (claimed_.load() & kPositionMask) > k;
  if (!ready() && begun && taken_over_.size() < kMostTakenOver) {
    read_into(k, &own_);
    taken_over_.push_back(k);
    return own_.result;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (slot.job.load() != k) {
    // Woken once half a ring more is read, not for each file, so that the
    // next results are mostly there without another sleep; never later than
    // the last position already claimed, whose result is sure to come.
    const uint64_t in = handed_.load() - base_;
    const uint64_t claimed = std::max<uint64_t>(claimed_.load() & kPositionMask, k + 1);
    const uint64_t want = std::max<uint64_t>(std::min<uint64_t>(k + ring_.size() / 2, job_count_.load()), in + 1);
    owner_waits_.store(base_ + std::min(want, claimed));
    if (slot.job.load() == k) break;
    done_cv_.wait(lock);
  }
  owner_waits_.store(UINT64_MAX);
  return slot.result;
}

// Frees the slots taken over whose threads are done, up to the owner's next
// position `next`. No thread may claim a position a ring past the oldest
// still busy until that slot is free; the owner reads those itself (wait).
void ReadPool::free_taken_over(size_t next) {
  while (!taken_over_.empty()) {
    const size_t t = taken_over_.front();
    if (ring_[t % ring_.size()].job.load(std::memory_order_acquire) != t) break;
    taken_over_.erase(taken_over_.begin());
  }
  consumed_.store(taken_over_.empty() ? next : std::min(taken_over_.front(), next));
}

bool ReadPool::may_chain() const {
  for (size_t t : taken_over_) {
    if (ring_[t % ring_.size()].job.load(std::memory_order_acquire) != t) return false;
  }
  return true;
}

void ReadPool::finish_taken_over() {
  // Their threads lost their cores: the owner gives its own up meanwhile.
  for (size_t t : taken_over_) {
    while (ring_[t % ring_.size()].job.load(std::memory_order_acquire) != t) std::this_thread::yield();
  }
}

void ReadPool::done(size_t k) {
  // A slot taken over is free only once its thread is done with it.
  free_taken_over(k + 1);
  // Sleeping threads are woken once half the ring is free, not for every
  // freed slot, so each wake buys several reads.
  if (idle_.load() == 0) return;
  const size_t claimed = static_cast<size_t>(claimed_.load() & kPositionMask);
  const size_t free = k + 1 + ring_.size() - claimed;
  if (claimed >= job_count_.load() || free * 2 < ring_.size()) return;
  wake(false, threads_for(free));
}

void ReadPool::abandon() {
  const uint64_t was = claimed_.exchange((++batch_ << 32) | kPositionMask);
  expect_ = base_ + (was & kPositionMask);
  std::unique_lock<std::mutex> lock(mutex_);
  while (handed_.load() < expect_) {
    owner_waits_.store(expect_);
    if (handed_.load() >= expect_) break;
    done_cv_.wait(lock);
  }
  owner_waits_.store(UINT64_MAX);
  taken_over_.clear();  // every thread is done
  job_count_.store(0);
  chained_ = false;
}

bool ReadPool::take_chained(const platform::Folder& folder, const std::vector<ReadJob>& jobs, size_t* pos,
                            size_t* end) {
  if (!chained_) return false;
  const Run& run = runs_[newer_];
  if (run.folder.handle != folder.handle || run.jobs.size() != jobs.size() || run.jobs[0].entry != jobs[0].entry) {
    return false;
  }
  chained_ = false;
  *pos = run.start;
  *end = run.start + run.jobs.size();
  return true;
}

void ReadPool::drop_chained(const platform::Folder& folder) {
  if (chained_ && runs_[newer_].folder.handle == folder.handle) abandon();
}

void ReadPool::post_folder(const platform::Folder& parent, uint64_t parent_id, const std::string& name) {
  for (const FolderAhead& a : ahead_) {
    if (a.state.load(std::memory_order_acquire) != kAheadFree && a.parent_id == parent_id && a.name == name) return;
  }
  for (FolderAhead& a : ahead_) {
    if (a.state.load(std::memory_order_acquire) != kAheadFree) continue;
    a.parent = parent;
    a.parent_id = parent_id;
    a.name = name;
    a.state.store(kAheadPosted, std::memory_order_release);
    wake(false, 1);
    return;
  }
}

// Waits for the folder listed ahead, if it is not to be taken back.
bool ReadPool::finish_ahead(FolderAhead* a) {
  int state = kAheadPosted;
  if (a->state.compare_exchange_strong(state, kAheadFree, std::memory_order_acq_rel)) return false;
  // A listing takes microseconds; the thread that took it is at it.
  while (a->state.load(std::memory_order_acquire) != kAheadDone) std::this_thread::yield();
  return true;
}

bool ReadPool::take_folder(uint64_t parent_id, const std::string& name, FolderListing* out) {
  for (FolderAhead& a : ahead_) {
    if (a.state.load(std::memory_order_acquire) == kAheadFree || a.parent_id != parent_id || a.name != name) continue;
    if (!finish_ahead(&a)) return false;
    out->open_rc = a.listing.open_rc;
    out->folder = std::move(a.listing.folder);
    out->list_rc = a.listing.list_rc;
    out->entries = std::move(a.listing.entries);
    a.state.store(kAheadFree, std::memory_order_release);
    return true;
  }
  return false;
}

const FolderListing* ReadPool::listed_folder(uint64_t parent_id, const char* name, bool* pending) const {
  *pending = false;
  for (const FolderAhead& a : ahead_) {
    const int state = a.state.load(std::memory_order_acquire);
    if (state == kAheadFree || a.parent_id != parent_id || a.name != name) continue;
    if (state != kAheadDone) {
      *pending = true;
      return nullptr;
    }
    return &a.listing;
  }
  return nullptr;
}

void ReadPool::drop_folders(uint64_t parent_id) {
  for (FolderAhead& a : ahead_) {
    if (a.state.load(std::memory_order_acquire) == kAheadFree || a.parent_id != parent_id) continue;
    if (finish_ahead(&a)) a.listing.folder.reset();
    a.state.store(kAheadFree, std::memory_order_release);
  }
}

}  // namespace scan
