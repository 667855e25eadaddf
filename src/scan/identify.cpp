#include "scan/identify.h"

#include <cstring>
#include <functional>

#include "core/deflate_codec.h"
#include "core/digest.h"
#include "core/ext_match.h"

namespace scan {

bool is_accepted_size(uint32_t size) {
  switch (size) {
    case 2048:
    case 4096:
    case 8192:
    case 10240:
    case 16384:
    case 32768:
      return true;
    default:
      return false;
  }
}

bool run_size_in_window(const database::KnownTable& table, uint64_t size) {
  if (size >= kMinImageSize && size <= kMaxImageSize) return true;
  return size <= kMaxListImageSize && table.holds_size(size);
}

bool run_size_accepted(const database::KnownTable& table, uint64_t size) {
  if (size <= kMaxImageSize && is_accepted_size(static_cast<uint32_t>(size))) return true;
  return size <= kMaxListImageSize && table.holds_size(size);
}

uint32_t run_read_cap(const database::KnownTable& table) {
  const uint64_t largest = table.largest_size(kMaxListImageSize);
  return largest <= kMaxImageSize ? kMaxImageSize + 1 : static_cast<uint32_t>(largest) + 1;
}

const char* digest_name(const database::KnownTable& table, int row) {
  return table.row(row).has_sha1 ? "SHA-1" : "MD5";
}

bool digest_matches(const database::KnownTable& table, int row, const uint8_t* bytes, uint32_t size,
                    const char** digest) {
  const database::KnownRom& r = table.row(row);
  *digest = digest_name(table, row);
  if (!r.has_sha1 && !r.has_md5) return true;
  if (!bytes) return false;
  if (r.has_sha1) return core::sha1_bytes(bytes, size) == r.sha1;
  return core::md5_bytes(bytes, size) == r.md5;
}

DigestCheck check_digest(const database::KnownTable& table, uint32_t crc, const uint8_t* bytes, uint32_t size) {
  // The row of this CRC and size is the one the walk identifies the image
  // by; a table without digests needs no lookup at all.
  if (!table.checks_digests()) return DigestCheck::kNone;
  const int row = table.find(crc, size);
  if (row < 0 || (!table.row(row).has_sha1 && !table.row(row).has_md5)) return DigestCheck::kNone;
  const char* digest = "";
  return digest_matches(table, row, bytes, size, &digest) ? DigestCheck::kMatches : DigestCheck::kDiffers;
}

IdentifyResult identify_crc(const database::KnownTable& table, CrcFrom from, uint32_t crc, uint32_t size) {
  IdentifyResult r;
  // The accepted sizes all lie in the window; a joined image may lie past it
  // and is then no image size.
  if (from == CrcFrom::kBytes && !run_size_accepted(table, size)) {
    r.check = ImageCheck::kNotImageSize;
  } else if (!run_size_in_window(table, size)) {
    r.check = ImageCheck::kOutOfWindow;
  } else {
    r.id.row = table.find(crc, size);
    r.id.crc = crc;
    r.id.size = size;
  }
  return r;
}

IdentifyResult identify_bytes(const database::KnownTable& table, const uint8_t* bytes, uint32_t size) {
  // The size is judged first: a size no image has is never worth a CRC.
  IdentifyResult r = identify_crc(table, CrcFrom::kBytes, 0, size);
  if (r.check != ImageCheck::kImage) return r;
  if (!bytes) {
    r = IdentifyResult{};
    r.check = ImageCheck::kNoBytes;
    return r;
  }
  return identify_crc(table, CrcFrom::kBytes, core::crc32_bytes(bytes, size), size);
}

}  // namespace scan
