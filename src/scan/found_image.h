// Where an image goes once the walk or an archive's reader has it: the size
// window and the join of a split image first, then identification, then the
// rename engine (which counts the copy in the table) or the scan listing
// CoCoScan.txt.
//
// The listing is opened for appending at its first line and kept open until
// the driver closes it, so a walk over thousands of images opens it once;
// lines of earlier runs stay in it.
#pragma once

#include <cstdint>

#include "core/image_source.h"
#include "scan/identify.h"
#include "scan/walk_context.h"

namespace scan {

// `crc` is the archive directory's, or 0: then the CRC is computed over the
// first `size` of `bytes` (the image buffer's, which the join of a split
// image may grow, so it is read again after it). `name` is the file in the
// current folder (an archive's own name); members of an archive are never
// joined with other parts and rename their archive.
void take_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                const core::ImageSource& source);
// As take_image, for an image whose CRC-32 over its `size` bytes,
// `bytes_crc`, was computed as it was read or unpacked (by a reading
// thread), so that CRC 0 takes it instead. The bytes need be in the image
// buffer only for a name that may start a split image, and for a row's
// digest that `digest` does not already give.
void take_read_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                     const core::ImageSource& source, uint32_t bytes_crc,
                     DigestCheck digest = DigestCheck::kUnchecked);

// Closes the scan listing if open (end of run).
void close_scan_listing(FoundImages* found);

}  // namespace scan
