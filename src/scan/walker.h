// The folder walk and the dispatch of each file by its extension.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "scan/walk_context.h"

namespace scan {

// Walks `folder` (relative to the current folder; "." in practice).
// The current folder is the same on return as on entry. The reading threads
// are told to end on return, and joined at the next walk or by end_walks.
// Each file and archive the walk meets is told to `progress`; what it
// identifies is counted in the context's table.
void walk_folder(const char* folder, const WalkContext& ctx, core::Progress& progress);
// The same with no progress shown.
void walk_folder(const char* folder, const WalkContext& ctx);
// Joins the reading threads of the last walk; once, after the last walk.
void end_walks();

// Threads that read plain images ahead of the walk: 0 (the default) for as
// many as there are cores, at most 8; 1 reads each file as the walk meets it.
// The outputs are the same whatever the count.
void set_read_threads(int count);
void reset_walker();

}  // namespace scan
