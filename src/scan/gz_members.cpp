// GZ files: the gzip signature and trailer are read by hand; the stream is
// unpacked with zlib's inflate in gzip mode over a file opened through the
// platform layer, so no path ever reaches zlib.
#include "scan/gz_members.h"

#include <zlib.h>

#include <cstring>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "platform/platform.h"
#include "core/archive_context.h"
#include "scan/identify.h"

namespace scan {
namespace {

constexpr uint32_t kGzChunk = 32768;
// Larger streams are no cartridge image and are passed over silently.
constexpr uint32_t kGzMaxLength = 32768;
// The smallest gzip file: a 10-byte header and the 8-byte trailer.
constexpr long kGzMinFile = 18;
constexpr int kGzWindowBits = 16 + MAX_WBITS;

uint32_t gz_load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct GzTrailer {
  uint32_t crc = 0;
  uint32_t length = 0;
};

// True when the file starts with the gzip signature and is long enough to
// hold a header and its trailer, which is then read.
bool gz_read_trailer(std::FILE* f, GzTrailer* out) {
  uint8_t sig[2];
  if (std::fread(sig, 1, sizeof sig, f) != sizeof sig || sig[0] != 0x1F || sig[1] != 0x8B) {
    return false;
  }
  if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) < kGzMinFile) return false;
  uint8_t tail[8];
  if (std::fseek(f, -8, SEEK_END) != 0 || std::fread(tail, 1, sizeof tail, f) != sizeof tail) {
    return false;
  }
  out->crc = gz_load32(tail);
  out->length = gz_load32(tail + 4);
  return true;
}

// Refills the input when it is used up; false at the end of the file.
bool gz_fill(std::FILE* f, uint8_t* in, z_stream* zs) {
  if (zs->avail_in > 0) return true;
  const size_t got = std::fread(in, 1, kGzChunk, f);
  zs->next_in = in;
  zs->avail_in = static_cast<uInt>(got);
  return got > 0;
}

void gz_identify(uint32_t size, const char* name) {
  core::set_from_archive(true);
  identify_image(0, size, name);
  core::set_from_archive(false);
}

}  // namespace

bool gz_unpack_stream(std::FILE* f, uint8_t* out, uint32_t size, uint32_t* delivered) {
  *delivered = 0;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, kGzWindowBits) != Z_OK) return false;
  uint8_t in[kGzChunk];
  zs.next_out = out;
  zs.avail_out = size;
  bool damaged = false;
  while (zs.avail_out > 0 && gz_fill(f, in, &zs)) {
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Another member may follow (files joined with cat); anything else
      // after a complete member is ignored.
      if (!gz_fill(f, in, &zs) || zs.next_in[0] != 0x1F) break;
      if (inflateReset(&zs) != Z_OK) {
        damaged = true;
        break;
      }
    } else if (rc != Z_OK) {
      damaged = true;
      break;
    }
  }
  *delivered = size - zs.avail_out;
  inflateEnd(&zs);
  return !damaged && *delivered > 0;
}

void handle_gz_archive(const char* name) {
  core::set_archive_extension(".gz");
  std::FILE* f = platform::open_file(name, "rb");
  if (!f) return;
  GzTrailer trailer;
  const bool is_gz = gz_read_trailer(f, &trailer);
  std::fclose(f);
  if (!is_gz) {
    core::log_message("%s is not a GZ file\n", name);
    return;
  }
  if (trailer.length > kGzMaxLength) return;
  if (core::run_options().list && database::find_known_crc(trailer.crc) >= 0) {
    core::set_from_archive(true);
    identify_image(trailer.crc, trailer.length, name);
    core::set_from_archive(false);
    return;
  }
  identify_gz_stream(name, trailer.length);
}

void identify_gz_stream(const char* name, uint32_t size) {
  // Too small for an image: the identifier turns it down by its size alone.
  if (size < kMinImageSize || size > kMaxImageSize) {
    gz_identify(size, name);
    return;
  }
  std::FILE* f = platform::open_file(name, "rb");
  if (!f) {
    core::log_message("Error reading %s ... skipping\n", name);
    return;
  }
  core::ensure_image_buffer(size);
  uint8_t* buffer = core::image_buffer();
  uint32_t got = 0;
  const bool ok = buffer && gz_unpack_stream(f, buffer, size, &got);
  std::fclose(f);
  if (!ok) {
    core::set_from_archive(false);
    core::log_message("Error reading %s ... skipping\n", name);
    return;
  }
  // A stream shorter than its trailer claims is identified at the claimed
  // size all the same; the rest is zeros rather than an earlier file's bytes.
  if (got < size) std::memset(buffer + got, 0, size - got);
  gz_identify(size, name);
}

}  // namespace scan
