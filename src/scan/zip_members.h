// A ZIP archive read ahead by the walk: its bytes, taken with one read, and
// the first member its first pass will unpack, unpacked already. Reading
// threads do this work; the main thread then handles the archive from
// memory, in the walk's order, with the results it would have had itself.
#pragma once

#include <cstdint>

#include "archive/zip_reader.h"
#include "scan/walk_context.h"

namespace scan {

// The largest archive read whole; a larger one is read from disk.
constexpr uint32_t kZipReadAheadCap = 0x20000;

struct ZipReadAhead {
  const uint8_t* bytes = nullptr;  // the whole archive
  uint32_t size = 0;
  int member = -1;                    // directory place of the member unpacked ahead; -1 none
  int rc = archive::kZipOk;           // what unpacking it gave
  archive::ZipError error;            // and its reason, on failure
  uint32_t crc = 0;                   // the CRC-32 of its bytes, when unpacked
};

// Unpacks into `out` (room for the largest image) the first member of
// `ahead`'s bytes that the first pass will unpack, if any, and takes the CRC
// of what it unpacked. Touches nothing but its arguments, so any thread may
// run it.
void zip_read_ahead(ZipReadAhead* ahead, uint8_t* out, const WalkContext& ctx);

// As handle_zip_archive, for an archive read whole.
void handle_zip_archive_read(const WalkContext& ctx, const char* name, const ZipReadAhead& ahead);

}  // namespace scan
