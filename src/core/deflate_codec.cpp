/*
 * Computes CRC-32 and inflates whole in-memory deflate streams, with libdeflate or zlib chosen at
 * compile time. With libdeflate, both inflate functions share the calling thread's one
 * decompressor, so threads never contend for it. With zlib, each raw inflate sets up and ends its
 * own stream.
 */
#include "core/deflate_codec.h"

#include <zlib.h>

#include <cstring>

#ifdef TROV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace core {

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t size) {
#ifdef TROV_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, bytes, size);
#else
  return static_cast<uint32_t>(::crc32_z(crc, bytes, static_cast<z_size_t>(size)));
#endif
}

uint32_t crc32_bytes(const uint8_t* bytes, size_t size) { return crc32_update(0, bytes, size); }

#ifdef TROV_HAVE_LIBDEFLATE
namespace {

// One decompressor per thread, made at first use: making one costs more
// than inflating a small image.
libdeflate_decompressor* codec_decompressor() {
  // The destructor frees the decompressor when its thread ends.
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() { libdeflate_free_decompressor(d); }
  };
  static thread_local Holder holder;
  return holder.d;
}

}  // namespace
#endif

bool inflate_raw_exact(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t* used) {
  if (in_size == 0) return false;
#ifdef TROV_HAVE_LIBDEFLATE
  libdeflate_decompressor* d = codec_decompressor();
  if (!d) return false;
  size_t produced = 0;
  const libdeflate_result rc = libdeflate_deflate_decompress_ex(d, in, in_size, out, out_size, used, &produced);
  // Given a place for the count, libdeflate also reports success on short output, so the size must
  // be compared.
  return rc == LIBDEFLATE_SUCCESS && produced == out_size;
#else
  z_stream zs;
  // Zeroed allocator hooks make zlib use its default allocator.
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits select raw deflate, without zlib header or checksum.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(in_size);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(out_size);
  const int rc = inflate(&zs, Z_FINISH);
  // A stream may end early: 90 bytes into a 100-byte buffer leave avail_out at 10, which fails.
  const bool ok = rc == Z_STREAM_END && zs.avail_out == 0;
  *used = in_size - zs.avail_in;
  inflateEnd(&zs);
  return ok;
#endif
}

bool gunzip_member(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t* used,
                   size_t* produced) {
#ifdef TROV_HAVE_LIBDEFLATE
  libdeflate_decompressor* d = codec_decompressor();
  return d && libdeflate_gzip_decompress_ex(d, in, in_size, out, out_size, used, produced) == LIBDEFLATE_SUCCESS;
#else
  (void)in;
  (void)in_size;
  (void)out;
  (void)out_size;
  (void)used;
  (void)produced;
  return false;
#endif
}

}  // namespace core
