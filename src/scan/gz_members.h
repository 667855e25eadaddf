// The image inside a GZ file: one gzip stream, whose trailer gives the CRC-32
// and the length of the data, so list runs can identify a known image without
// unpacking it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace scan {

void handle_gz_archive(const char* name);
void identify_gz_stream(const char* name, uint32_t size);

// Unpacks gzip data read from `file` into `out`, at most `size` bytes (a
// stream that ends sooner delivers less). True when no damage was met and at
// least one byte came out; `*delivered` is the count written. Nothing past
// `out + size` is touched.
[[nodiscard]] bool gz_unpack_stream(std::FILE* file, uint8_t* out, uint32_t size,
                                    uint32_t* delivered);

}  // namespace scan
