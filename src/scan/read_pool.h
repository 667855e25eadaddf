// The walk's read-ahead pool: a few threads that read the files of a batch
// (a run of files of one folder, perhaps followed by the first run of the
// next folder) and put what each gave in a ring of results, and open and
// list folders ahead, while the main thread takes the results in the
// batch's order.
//
// One thread, the owner, drives the pool: it starts, chains, abandons and
// takes results; the pool's threads only read. Positions are claimed and
// results handed over through atomics; the mutexes are only for falling
// asleep and being woken. A result stays in its slot until the owner is done
// with it, and the threads never read more than a ring ahead of the owner.
// A plain image's result is its size, CRC and digest check alone, so the
// ring is long (the threads run on through a folder while the owner is held
// up, by its own steps or by other work on the machine) and costs little
// memory; a ZIP archive read whole keeps its bytes, in a short ring of its
// own. Where a thread has the result the owner needs and has not finished
// it (its core taken by other work), the owner reads that file itself
// rather than wait; the thread's slot stays its own until it is done, and
// once the owner is a ring past it, the owner reads on by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "scan/identify.h"
#include "scan/walk_policy.h"
#include "scan/zip_members.h"

namespace scan {

// One past the largest image: a read that fills it names a file too large.
constexpr uint32_t kReadCap = kMaxImageSize + 1;

// A page-aligned block of bytes, left uninitialised: reads go into it
// whole. Empty where the memory cannot be had.
class AlignedBlock {
 public:
  static constexpr size_t kAlign = 4096;
  AlignedBlock() = default;
  explicit AlignedBlock(size_t size);
  uint8_t* bytes() const { return bytes_.get(); }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kAlign)); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
};

// What the read of one plain image gave. The bytes are at `bytes` where the
// main thread read them; a reading thread keeps none, having taken the CRC
// and checked the digest.
struct PlainRead {
  platform::Status rc;
  uint32_t got = 0;
  const uint8_t* bytes = nullptr;
  uint32_t crc = 0;
  bool has_crc = false;  // `crc` is the CRC-32 of the bytes
  DigestCheck digest = DigestCheck::kUnchecked;
};

// Reads a ZIP archive whole into `block` (room for kZipReadAheadCap bytes);
// true when it fits. An archive that does not fit, or cannot be read, is
// left to be handled from disk, which also gives every message of a failed
// open.
bool read_zip_whole(const platform::Folder& folder, const char* name, bool link, uint8_t* block, ZipReadAhead* ahead);

// A folder as opened and listed ahead: what open_subfolder and
// list_open_folder gave.
struct FolderListing {
  platform::Status open_rc;
  platform::UniqueFolder folder;
  platform::Status list_rc;
  platform::FolderEntries entries;
};

class ReadPool {
 public:
  // What one batch position gave: `plain` for a plain image, `zip` for a ZIP
  // archive read whole.
  struct Result {
    PlainRead plain;
    ZipReadAhead zip;
  };

  // Results the threads may have waiting: a millisecond or more of reading,
  // so that they read on while the owner is held up. A ring four times as
  // long gained nothing beside busy loops and cost a list run of 1,000 ZIP
  // archives a tenth of its time (its memory is mapped afresh and unmapped).
  static constexpr size_t kResultsAhead = 1024;

  // A pool of `threads` threads (one or more, beside the owner) where
  // `cores` cores are free for the walk (usable, and not held by other
  // work), whose threads may be `ahead` results ahead of the owner; with
  // `zips`, it has room for ZIP archives read whole. Null where the memory
  // cannot be had.
  [[nodiscard]] static std::unique_ptr<ReadPool> make(int threads, unsigned cores, bool zips,
                                                      size_t ahead = kResultsAhead);
  // Stops the threads and joins them.
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Starts a batch of `jobs` of the listing `entries` of `folder` at
  // position 0; every result of the batch before has been taken, and a run
  // chained to it that was not taken is given up. The listing and the
  // folder must outlive the batch.
  void start(const platform::Folder& folder, const platform::FolderEntries& entries, std::vector<ReadJob> jobs);
  // Adds the first run of the next folder to the batch, so that the threads
  // go on into it while the owner takes the last results of this one.
  void chain(const platform::Folder& folder, const platform::FolderEntries& entries, std::vector<ReadJob> jobs);
  // Whether a run added by chain is waiting to be taken up.
  bool chained() const { return chained_; }
  // Whether chain would add a run without waiting: every thread at a
  // position the owner took over is done (chain waits for them, as they may
  // read from the run it rewrites).
  [[nodiscard]] bool may_chain() const;
  // The batch the walk of `folder` starts with `jobs`, if it was chained to
  // the one before: true with its first position and its end.
  [[nodiscard]] bool take_chained(const platform::Folder& folder, const std::vector<ReadJob>& jobs, size_t* pos,
                                  size_t* end);
  // Ends the reads chained for `folder` that its walk never reached: they
  // use its handle and its listing, which go once its walk is over.
  void drop_chained(const platform::Folder& folder);
  // Ends a batch early: no further reads start, those under way finish.
  void abandon();

  // Waits for the result of batch position `k`; it stays in its slot until
  // done(k).
  const Result& wait(size_t k);
  void done(size_t k);
  // The next position of the batch a thread would claim: how far the reads
  // have gone.
  size_t claimed() const { return static_cast<size_t>(claimed_.load() & 0xFFFFFFFFu); }
  // Waits for the threads still at positions the owner took over: they read
  // from a listing and a folder that go once the walk of that folder is over.
  void finish_taken_over();

  // Posts the folder `name` of `parent` (known to the owner by `parent_id`)
  // to be opened and listed ahead; only where it is not posted yet and a
  // place for it is free.
  void post_folder(const platform::Folder& parent, uint64_t parent_id, const std::string& name);
  // The folder `name` of `parent_id` as listed ahead, if it was posted: true
  // with its listing. A request not yet begun is taken back, and the caller
  // lists the folder itself.
  [[nodiscard]] bool take_folder(uint64_t parent_id, const std::string& name, FolderListing* out);
  // The listing of the folder `name` of `parent_id`, once it is in: null
  // with `*pending` false where it was never posted, null with `*pending`
  // true while it is being listed. It stays valid until taken or dropped.
  const FolderListing* listed_folder(uint64_t parent_id, const char* name, bool* pending) const;
  // Closes the folders of `parent_id` listed ahead that the walk will not
  // enter after all (it stopped early).
  void drop_folders(uint64_t parent_id);

  // The rules by which folders listed ahead keep their files (all of them
  // until this is called); set before the first folder is posted.
  void set_listing_rules(const WalkRules& rules) {
    listing_rules_ = rules;
    listing_filter_ = walk_file_filter(&listing_rules_);
  }

  // Tells the threads to end; they end while the owner goes on, and the
  // destructor joins them.
  void stop();

 private:
  struct Key {};  // made only by make()

 public:
  explicit ReadPool(Key) {}

 private:

  // Where a read puts its bytes, within `blocks_`: a plain image's block,
  // and in pools that read ZIP archives, an archive's block and its member's.
  struct Room {
    uint8_t* block = nullptr;
    uint8_t* archive = nullptr;
    uint8_t* member = nullptr;
  };
  struct Slot {
    Result result;
    // The claim (batch number and position) whose result this slot holds;
    // stored last, so the owner may look without the lock.
    std::atomic<uint64_t> job{UINT64_MAX};
  };
  // Where one thread sleeps: each has its own, so that waking them all does
  // not leave them queueing on one mutex to rise.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool asleep = false;  // counted in `idle_`; cleared by whoever wakes it
    uint8_t* block = nullptr;  // where this thread reads plain images
  };
  // A folder opened and listed ahead: Posted by the owner, Taken by a
  // thread, Done when its listing is in, or taken back while still Posted.
  // The owner alone writes the request fields, before posting; the thread
  // alone writes the listing, before Done.
  enum : int { kAheadFree, kAheadPosted, kAheadTaken, kAheadDone };
  struct FolderAhead {
    std::atomic<int> state{kAheadFree};
    platform::Folder parent;
    uint64_t parent_id = 0;
    std::string name;
    FolderListing listing;
  };
  // The files of one folder that a batch reads, from batch position `start`.
  struct Run {
    platform::Folder folder;
    // The listing's own blocks, which stay put when the listing is moved
    // (a folder listed ahead is moved to the walk while its reads go on).
    const platform::ListedEntry* list = nullptr;
    const char* names = nullptr;
    std::vector<ReadJob> jobs;
    size_t start = 0;
  };
  // Folders that may wait listed ahead at once: the next two of each level
  // the walk is in, up to this many.
  static constexpr size_t kFoldersAhead = 6;

  bool claimable(uint64_t c) const;
  void note_zips(size_t start, const std::vector<ReadJob>& jobs);
  void set_consumed(size_t consumed);
  uint64_t tag(size_t k) const { return (batch_ << 32) | k; }
  bool ready(size_t k) const;
  void read_into(size_t k, Slot* slot, uint8_t* block, const Room& zip);
  void free_taken_over(size_t next);
  bool has_work() const;
  void wake(bool all);
  bool list_ahead();
  const Run& run_of(size_t k) const;
  bool read_one(uint8_t* block, size_t only = SIZE_MAX);
  void work(Sleeper* me);
  void first_work();
  static bool finish_ahead(FolderAhead* a);

  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one a thread
  std::vector<Slot> ring_;
  // The ZIP archives' rooms: position k's is zip_rooms_[k % size], so a ZIP
  // archive may be read no further ahead of the owner than there are rooms.
  std::vector<Room> zip_rooms_;
  Slot own_;  // where the owner reads a result it took over from a thread
  Room own_room_;
  // Positions the owner took over whose threads were not done yet, oldest
  // first: their slots are not free until they are.
  std::vector<size_t> taken_over_;
  AlignedBlock blocks_;  // the threads' blocks, the ZIP rooms, the owner's last
  // The batch's runs: the newer one starts at the position in the high bits
  // of `split_`, and its index is the low bit. The owner rewrites only the
  // older run, and only once every position of it has been taken and every
  // thread is done with it.
  Run runs_[2];
  std::atomic<uint64_t> split_{0};
  size_t newer_ = 0;      // the owner's copy of split's index
  bool chained_ = false;  // the newer run was added for a folder the walk has not reached
  // The batch number in the high half and the next position in the low
  // half, so a thread that read an old batch's value cannot claim in a new one.
  std::atomic<uint64_t> claimed_{0};
  std::atomic<size_t> job_count_{0};
  // Positions below this may be claimed: a ring past the oldest the owner is
  // not done with, and short of a ZIP archive whose room is not free.
  std::atomic<size_t> limit_{0};
  // The owner's: the ZIP archives' positions of the batch not yet within
  // their rooms' reach, and the first of them while it bounds the claims.
  std::deque<size_t> zips_ahead_;
  size_t zip_limit_ = SIZE_MAX;
  size_t consumed_ = 0;  // the owner's last bound
  // Results handed over since the pool was made; it never goes back, so a
  // thread finishing the last result of one batch cannot upset the count of
  // the next.
  std::atomic<uint64_t> handed_{0};
  std::atomic<uint64_t> owner_waits_{UINT64_MAX};  // while the owner sleeps: the count it waits for
  std::atomic<int> idle_{0};                       // threads asleep for want of work
  std::atomic<bool> stop_{false};
  FolderAhead ahead_[kFoldersAhead];
  WalkRules listing_rules_;
  platform::FileFilter listing_filter_;
  std::chrono::microseconds awake_wait_{0};  // how long an idle thread looks for work before it sleeps
  uint64_t batch_ = 0;
  uint64_t base_ = 0;    // `handed_` when the current batch started
  uint64_t expect_ = 0;  // `handed_` once every result of the current batch is in
  std::mutex mutex_;     // the owner's sleep
  std::condition_variable done_cv_;
};

}  // namespace scan
