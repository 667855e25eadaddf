// CRC-32 and the inflate of whole deflate streams, through libdeflate where
// the build has it and through zlib where it does not. Both give the same
// results for the same input; libdeflate is only faster, because it works on
// whole buffers instead of streaming.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// The standard CRC-32 (initial value 0) of `size` bytes.
uint32_t crc32_bytes(const uint8_t* bytes, size_t size);
// The CRC-32 of bytes that come in pieces: `crc` is the value of the pieces
// before (0 before the first), the result that of all of them.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t size);

// Inflates raw deflate data that must give exactly `out_size` bytes and end
// there. True only then, with the count of input bytes the data took in
// `*used`; `out` may hold partial output otherwise. Nothing is written past
// `out_size`.
[[nodiscard]] bool inflate_raw_exact(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t* used);

// Unpacks one whole gzip member at the start of `in` into at most `out_size`
// bytes, checking its CRC-32 and length. True when the member was complete
// and good and fitted, with the input bytes it took and the bytes it gave.
// Always false in a build without libdeflate: the caller then streams the
// data through zlib, which it must do for every case this cannot take.
[[nodiscard]] bool gunzip_member(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t* used,
                                 size_t* produced);

}  // namespace core
