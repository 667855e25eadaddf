// The folder walk and the dispatch of each file by its extension.
#pragma once

#include <cstdint>
#include <memory>

#include "core/progress.h"
#include "scan/read_pool.h"
#include "scan/walk_context.h"

namespace scan {

// What the walks of one run share: the reading threads, kept from one walk
// to the next (a stopped pool is joined while the run goes on), their
// blocks, and which folder is the current one. The run owns it; the threads
// are joined at the latest when it goes.
struct WalkState {
  int threads_wanted = 0;
  size_t batch_most = kBatchMost;  // fewer only in tests, so that a small folder holds many batches
  uint64_t next_id = 1;
  uint64_t current_id = 0;  // the frame whose folder is the current one; 0 none
  std::unique_ptr<ReadPool> pool;
  std::unique_ptr<ReadPool> stopped;  // the last walk's, told to end, not yet joined
  AlignedBlock scratch;
  AlignedBlock archive_scratch;
  core::Progress* progress = nullptr;  // the walk's, while it runs
  const WalkContext* ctx = nullptr;    // the run's, while a walk runs
};

// Walks `folder` (relative to the current folder; "." in practice).
// The current folder is the same on return as on entry. The reading threads
// are told to end on return, and joined at the next walk or by end_walks.
// Each file and archive the walk meets is told to `progress`; what it
// identifies is counted in the context's table.
void walk_folder(WalkState& state, const char* folder, const WalkContext& ctx, core::Progress& progress);
// The same with no progress shown.
void walk_folder(WalkState& state, const char* folder, const WalkContext& ctx);
// Joins the reading threads of the last walk; once, after the last walk.
void end_walks(WalkState& state);

// Threads that read plain images, the walk's own among them: 0 (the
// default) for as many as there are cores, at most 8; 1 reads each file as
// the walk meets it. The outputs are the same whatever the count.
void set_read_threads(WalkState& state, int count);

}  // namespace scan
