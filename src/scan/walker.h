// The folder walk and the dispatch of each file by its extension.
#pragma once

#include <cstdint>

namespace scan {

// Walks `folder` (relative to the current folder; "." in practice). Returns 0.
int walk_folder(const char* folder);

// True when the current folder holds "_noscan.Trov" or "_noscan.TrovCoCo".
bool has_noscan_marker();

// Sends a file to its archive handler or to read_plain_file. `size` is the
// file's full size; sizes of 4 GiB or more are never taken for images.
int dispatch_file(const char* name, uint64_t size);

void read_plain_file(const char* name, uint64_t size);

}  // namespace scan
