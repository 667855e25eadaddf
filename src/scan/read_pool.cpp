// The walk's read-ahead pool; see read_pool.h.
#include "scan/read_pool.h"

#include <algorithm>

#include "core/deflate_codec.h"

namespace scan {
namespace {

// ZIP archives read whole that a thread may have waiting: each holds its
// bytes and its member's.
constexpr size_t kZipRoomsPerThread = 8;
// How long, in microseconds, a thread of the walk waits awake for work
// before it sleeps: a sleep and its wake cost system calls on both sides,
// while work chained on from the next folder comes within tens of
// microseconds. Longer waits cost CPU time and gained no speed (waits of 200
// microseconds, and of 10 milliseconds at a batch's end, cost a third more
// CPU time over 10,000 images and were slower). Where the threads share the
// cores with the main thread or with other work on the machine, they give
// the core up almost at once.
constexpr int kAwakeWaitSpareCore = 30;
constexpr int kAwakeWait = 2;
// A thread woken for new reads wakes the next sleeper while this many reads
// are left unclaimed, so that the owner pays for one wake however many
// threads rise, and a short run wakes no more threads than it can use.
constexpr size_t kReadsToWakeAnother = 8;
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

std::unique_ptr<ReadPool> ReadPool::make(int threads, unsigned cores, bool zips, size_t ahead) {
  if (threads < 1) return nullptr;
  auto p = std::make_unique<ReadPool>(Key{});
  const size_t n = static_cast<size_t>(threads);
  p->ring_ = std::vector<Slot>(std::max<size_t>(ahead, 2 * n));
  // Every block in one allocation, made here: blocks made one by one as the
  // threads first need them cost the threads an allocation each, and those
  // first reads ran markedly slower.
  const size_t plain = round_to_page(kReadCap);
  const size_t rooms = zips ? n * kZipRoomsPerThread : 0;
  const size_t zip_room = kZipReadAheadCap + plain;
  p->blocks_ = AlignedBlock((n + 1) * plain + (rooms + (zips ? 1 : 0)) * zip_room);
  if (!p->blocks_) return nullptr;
  uint8_t* at = p->blocks_.bytes();
  auto take = [&at](size_t size) {
    uint8_t* b = at;
    at += size;
    return b;
  };
  for (size_t i = 0; i < n; ++i) {
    p->sleepers_.push_back(std::make_unique<Sleeper>());
    p->sleepers_.back()->block = take(plain);
  }
  p->own_room_.block = take(plain);
  auto zip_room_at = [&](Room* r) {
    r->archive = take(kZipReadAheadCap);
    r->member = take(plain);
  };
  p->zip_rooms_.resize(rooms);
  for (Room& r : p->zip_rooms_) zip_room_at(&r);
  if (zips) zip_room_at(&p->own_room_);
  p->taken_over_.reserve(kMostTakenOver);
  const bool spare = cores > static_cast<unsigned>(threads);
  p->awake_wait_ = std::chrono::microseconds(spare ? kAwakeWaitSpareCore : kAwakeWait);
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
  return k < job_count_.load() && k < limit_.load();
}

// Notes the ZIP archives among the positions of a run from `start`, whose
// rooms bound how far ahead they may be read.
void ReadPool::note_zips(size_t start, const std::vector<ReadJob>& jobs) {
  if (zip_rooms_.empty()) return;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].zip) zips_ahead_.push_back(start + i);
  }
}

// The owner is done with every position before `consumed`: the threads may
// claim up to a ring past it, and a ZIP archive only while its room is free.
void ReadPool::set_consumed(size_t consumed) {
  consumed_ = consumed;
  size_t limit = consumed + ring_.size();
  while (!zips_ahead_.empty() && zips_ahead_.front() < consumed + zip_rooms_.size()) zips_ahead_.pop_front();
  zip_limit_ = zips_ahead_.empty() ? SIZE_MAX : zips_ahead_.front();
  limit = std::min(limit, zip_limit_);
  limit_.store(limit, std::memory_order_release);
}

bool ReadPool::ready(size_t k) const {
  return ring_[k % ring_.size()].job.load(std::memory_order_acquire) == tag(k);
}

// Wakes the first sleeping thread; with `all`, every thread, asleep or not
// yet. Each is notified after its mutex is let go, so that it does not rise
// only to wait for the mutex.
void ReadPool::wake(bool all) {
  if (!all && idle_.load() == 0) return;
  for (const std::unique_ptr<Sleeper>& s : sleepers_) {
    bool woken = all;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->asleep) {
        s->asleep = false;
        idle_.fetch_sub(1);
        woken = true;
      }
    }
    if (!woken) continue;
    s->cv.notify_one();
    if (!all) return;
  }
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
bool ReadPool::read_one(uint8_t* block, size_t only) {
  uint64_t c = claimed_.load(std::memory_order_acquire);
  do {
    if (!claimable(c)) return false;
    if (only != SIZE_MAX && (c & kPositionMask) != only) return false;
  } while (!claimed_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
  const size_t k = static_cast<size_t>(c & kPositionMask);
  Slot& slot = ring_[k % ring_.size()];
  read_into(k, &slot, block, zip_rooms_.empty() ? Room{} : zip_rooms_[k % zip_rooms_.size()]);
  slot.job.store(c, std::memory_order_release);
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

// Reads batch position `k` (claimed, not yet taken) into `slot`'s result: a
// plain image through `block`, keeping nothing of its bytes, and a ZIP
// archive into `zip`, which keeps them.
void ReadPool::read_into(size_t k, Slot* into, uint8_t* block, const Room& zip) {
  Slot& slot = *into;
  const Run& run = run_of(k);
  const ReadJob& job = run.jobs[k - run.start];
  const platform::ListedEntry& e = run.list[job.entry];
  if (job.zip) {
    if (read_zip_whole(run.folder, run.names + e.name_at, e.link, zip.archive, &slot.result.zip)) {
      zip_read_ahead(&slot.result.zip, zip.member, *listing_rules_.ctx);
    }
    return;
  }
  PlainRead& r = slot.result.plain;
  uint32_t got = 0;
  const platform::Status rc = platform::read_entry(run.folder, run.names + e.name_at, e.link, block, kReadCap, &got);
  // The CRC too, where identification will want it, and the digest its row
  // asks for: they are most of the work.
  const database::KnownTable* table = listing_rules_.ctx ? &listing_rules_.ctx->table : nullptr;
  r.has_crc = rc.ok() && (table ? run_size_accepted(*table, got) : is_accepted_size(got));
  r.crc = r.has_crc ? core::crc32_bytes(block, got) : 0;
  r.digest = r.has_crc && table ? check_digest(*table, r.crc, block, got) : DigestCheck::kUnchecked;
  r.rc = rc;
  r.got = got;
  r.bytes = nullptr;
}

void ReadPool::work(Sleeper* me) {
  while (!stop_.load()) {
    // The folder first: the walk will wait for it at the end of this batch.
    if (list_ahead() || read_one(me->block)) continue;
    if (wait_awake(awake_wait_, [&] { return has_work() || stop_.load(); })) {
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
    lock.unlock();
    if (idle_.load() > 0) {
      const size_t count = job_count_.load();
      const size_t left = count - std::min<size_t>(count, claimed_.load() & kPositionMask);
      if (left >= kReadsToWakeAnother) wake(false);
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
  zips_ahead_.clear();
  zip_limit_ = SIZE_MAX;
  note_zips(0, runs_[0].jobs);
  set_consumed(0);
  // Each slot names the claim whose result it holds, batch number and all,
  // so nothing of the batch before need be cleared.
  claimed_.store(++batch_ << 32, std::memory_order_release);
  job_count_.store(n);
  wake(false);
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
  note_zips(start, runs_[older].jobs);
  set_consumed(consumed_);
  split_.store((static_cast<uint64_t>(start) << 1) | older, std::memory_order_release);
  newer_ = older;
  chained_ = true;
  expect_ += n;
  job_count_.store(start + n, std::memory_order_release);
  wake(false);
}

const ReadPool::Result& ReadPool::wait(size_t k) {
  Slot& slot = ring_[k % ring_.size()];
  free_taken_over(k);
  // A ring past a position taken over whose thread is not done, no thread
  // may claim: the slot is still that thread's. Rather than wait for it to
  // be run again (on a busy machine, milliseconds), the owner reads on by
  // itself, one position at a time, until it is done.
  if (!taken_over_.empty() && k >= limit_.load()) {
    uint64_t c = claimed_.load(std::memory_order_acquire);
    if ((c & kPositionMask) == k && claimed_.compare_exchange_strong(c, c + 1, std::memory_order_acq_rel)) {
      read_into(k, &own_, own_room_.block, own_room_);
      handed_.fetch_add(1);
      return own_.result;
    }
  }
  // Rather than wait for a result (while the threads start, or where they
  // fall behind), the owner reads what no thread has begun, this result
  // first, one file at a time until its own is in: it is one of the readers,
  // and spinning instead cost CPU time for nothing.
  if (!ready(k)) (void)read_one(own_room_.block, k);
  while (!ready(k) && read_one(own_room_.block)) {
  }
  // A read from the page cache takes microseconds: waiting awake saves the
  // system calls of sleeping and being woken.
  if (wait_awake(std::chrono::microseconds(kTakeOverWait), [&] { return ready(k); })) return slot.result;
  // Still not in: the thread lost its core, or reads are slow (a cold disk).
  // The owner reads this one itself rather than wait for that thread.
  const bool begun = (claimed_.load() & kPositionMask) > k;
  if (!ready(k) && begun && taken_over_.size() < kMostTakenOver) {
    read_into(k, &own_, own_room_.block, own_room_);
    taken_over_.push_back(k);
    return own_.result;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ready(k)) {
    // Woken once a few more are read, not for each file, so that the next
    // results are mostly there without another sleep; never later than the
    // last position already claimed, whose result is sure to come.
    constexpr uint64_t kOwnerWakeAfter = 32;
    const uint64_t in = handed_.load() - base_;
    const uint64_t claimed = std::max<uint64_t>(claimed_.load() & kPositionMask, k + 1);
    const uint64_t want = std::max<uint64_t>(std::min<uint64_t>(k + kOwnerWakeAfter, job_count_.load()), in + 1);
    owner_waits_.store(base_ + std::min(want, claimed));
    if (ready(k)) break;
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
    if (!ready(taken_over_.front())) break;
    taken_over_.erase(taken_over_.begin());
  }
  set_consumed(taken_over_.empty() ? next : std::min(taken_over_.front(), next));
}

bool ReadPool::may_chain() const {
  for (size_t t : taken_over_) {
    if (!ready(t)) return false;
  }
  return true;
}

void ReadPool::finish_taken_over() {
  // Their threads lost their cores: the owner gives its own up meanwhile.
  for (size_t t : taken_over_) {
    while (!ready(t)) std::this_thread::yield();
  }
}

void ReadPool::done(size_t k) {
  // A slot taken over is free only once its thread is done with it.
  free_taken_over(k + 1);
  // Sleeping threads are woken once half the ring they wait on (the ZIP
  // archives' where the next to claim is one) is free, not for every freed
  // slot, so each wake buys several reads.
  if (idle_.load() == 0) return;
  const size_t claimed = static_cast<size_t>(claimed_.load() & kPositionMask);
  if (claimed >= job_count_.load()) return;
  const size_t limit = limit_.load();
  const size_t free = limit - std::min(claimed, limit);
  const size_t rooms = zip_rooms_.empty() ? ring_.size() : std::min(ring_.size(), zip_rooms_.size());
  if (free * 2 < rooms) return;
  wake(false);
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
    wake(false);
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
