// The image inside a GZ file: one gzip stream, whose trailer gives the CRC-32
// and the length of the data, so list runs can identify a known image without
// unpacking it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive/archive_status.h"

namespace scan {

// Unpacks gzip data read from `file` into `out`, at most `size` bytes (a
// stream that ends sooner delivers less). Success when no damage was met, at
// least one byte came out and the data did not end inside a member, else
// archive::kErrDamaged (kErrNoMemory when zlib cannot start); `*delivered`
// is the count written. Nothing past `out + size` is touched.
// Bytes after a complete member start another member only when they begin
// with the gzip signature 1F 8B; anything else there is ignored.
[[nodiscard]] platform::Status gz_unpack_stream(std::FILE* file, uint8_t* out, uint32_t size,
                                                uint32_t* delivered);

}  // namespace scan
