// The walk's decisions about a listed folder, made from its entries and the
// run's rules alone: which files a batch reads and how, which folders are
// entered, which names stop a folder's walk, which folders to list ahead, and
// when a batch may run on into the next folder. Nothing here touches the disk
// or a thread, so the decisions can be checked one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/walk_context.h"
#include "platform/platform.h"

namespace scan {

// Fewer images than this in a row are read by the main thread itself: waking
// the pool would cost more than it saves.
constexpr size_t kPoolMinBatch = 4;

// The most jobs one batch holds. A folder of many images is read in
// batches of this many, each chained on to the one before, so that what the
// walk holds for a folder beyond its listing does not grow with its images.
constexpr size_t kBatchMost = 4096;

// What the decisions depend on; fixed for the length of one walk.
struct WalkRules {
  const char* extensions = "";  // the extension list a plain image's name must match
  bool second_pass = false;     // only parked names are handled
  bool enters_folders = false;  // sub-folders are walked too
  // List and scan runs: no step moves, parks or joins a file anywhere but in
  // the folder being walked, so what is read or listed early is what would
  // be read or listed in its turn.
  bool moves_nothing = false;
  // The run's settings and known table, which the ZIP read ahead reads.
  const WalkContext* ctx = nullptr;
  size_t batch_most = kBatchMost;  // the most jobs a batch holds
};

// What a batch does with an entry: read it as a plain image, or as a ZIP
// archive read whole; a job without an entry leaves it to the walk itself.
// Four bytes, as a folder of many images holds one for each.
struct ReadJob {
  static constexpr uint32_t kNone = 0x7FFFFFFF;
  uint32_t entry : 31;  // the entry's place in its listing; kNone for no job
  uint32_t zip : 1;
  ReadJob() : entry(kNone), zip(0) {}
  bool reads() const { return entry != kNone; }
};

// The job of entry `i`: a plain image is what dispatch would send to the
// plain reader and the extension list takes. ZIP archives are read whole,
// ahead or by the walk, only where nothing moves, so the bytes read are the
// bytes handled.
ReadJob walk_job(const platform::FolderEntries& entries, size_t i, const WalkRules& rules);
// The job of every entry, in the listing's order.
std::vector<ReadJob> walk_jobs(const platform::FolderEntries& entries, const WalkRules& rules);

bool walk_enters(const platform::ListedEntry& e, const WalkRules& rules);
bool walk_is_archive(const char* name);
// A temporary or a claim of a move across file systems that was stopped.
bool walk_is_move_leftover(const char* name);
// The parked names the second pass handles carry this mark.
bool walk_is_parked(std::string_view name);

// Whether the walk has any use for a file named `name`: a plain image or an
// archive it may handle, a no-scan marker, or what a stopped move left. The
// listings keep only these, so a folder of other files costs its listing
// and no more.
bool walk_keeps_file(const char* name, const WalkRules& rules);
// The listing filter of walk_keeps_file; `rules` must outlive its use.
platform::FileFilter walk_file_filter(const WalkRules* rules);

// The no-scan markers' names, the family's first.
const std::array<std::string, 2>& walk_marker_names();
bool walk_is_marker(std::string_view name);

// The batch that starts at entry `first`: the jobs of the files up to the
// next folder, which must be walked with the pool free, and at most the
// rules' most of them. Returns the index of the entry where the batch ends.
size_t walk_batch(const platform::FolderEntries& entries, const WalkRules& rules, size_t first,
                  std::vector<ReadJob>* jobs);

// The jobs of the first batch the walk of `entries` starts, if that batch
// comes before any folder the walk enters there; empty otherwise, and where
// a no-scan marker may stop the walk of the folder.
std::vector<ReadJob> walk_first_batch(const platform::FolderEntries& entries, const WalkRules& rules);

// The folders the walk enters after the folder at entry `at` (names in the
// listing), and whether it does nothing in between that and the next of them.
struct FoldersAfter {
  const char* next = nullptr;
  const char* after_next = nullptr;
  bool follows = true;
};
FoldersAfter walk_folders_after(const platform::FolderEntries& entries, size_t at, const WalkRules& rules);

// Whether a folder entered next may be listed ahead by the reading threads.
bool walk_lists_ahead(const WalkRules& rules);
// Whether the first batch of the folder entered next may be added to a
// batch under way: the batch is the folder's last, the walk does nothing
// between it and that folder, and nothing moves.
bool walk_may_run_on(bool last_batch, const FoldersAfter& after, const WalkRules& rules);

}  // namespace scan
