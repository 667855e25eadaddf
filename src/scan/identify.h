// Identification of one candidate image: its size and CRC-32 looked up in
// the known table. Nothing here reads a file, prints or changes anything, so
// any caller may ask, a reading thread included.
#pragma once

#include <cstdint>
#include <string>

#include "database/known_roms.h"

namespace scan {

constexpr uint32_t kMinImageSize = 2048;
constexpr uint32_t kMaxImageSize = 33792;
// A collector's list may hold larger images; none past this is taken, so a
// list cannot make the walk read or unpack files of any size.
constexpr uint32_t kMaxListImageSize = 16u << 20;

// Whether `size` is one of the sizes an image is dumped at.
bool is_accepted_size(uint32_t size);

enum class ImageCheck {
  kImage,          // identified: the result holds row, CRC and size
  kOutOfWindow,    // no image is this small or large
  kNotImageSize,   // in the window, but no size an image is dumped at
  kNoBytes,        // nothing to compute the CRC over
};

struct IdentifyResult {
  ImageCheck check = ImageCheck::kImage;
  database::Identification id;
};

// By the CRC of `size` bytes. A CRC the archive's directory gives is
// believed at any size in the window; one computed over the bytes (as a
// reading thread does) needs a size an image is dumped at.
enum class CrcFrom { kDirectory, kBytes };
[[nodiscard]] IdentifyResult identify_crc(const database::KnownTable& table, CrcFrom from, uint32_t crc,
                                          uint32_t size);
// By the bytes themselves: `bytes` holds `size` of them (null for none).
[[nodiscard]] IdentifyResult identify_bytes(const database::KnownTable& table, const uint8_t* bytes, uint32_t size);

// The sizes a run looks at (the built-in window, and any size up to
// kMaxListImageSize the table's list holds), and those it computes a CRC for
// (the cartridge sizes, and the list's).
bool run_size_in_window(const database::KnownTable& table, uint64_t size);
bool run_size_accepted(const database::KnownTable& table, uint64_t size);
// The largest size a plain read must take for this table.
uint32_t run_read_cap(const database::KnownTable& table);

// Whether `size` bytes are row `row`'s image beyond its CRC: its SHA-1, or
// its MD5 where the list gives no SHA-1 (true for a row with neither).
// `digest` names the one compared. No bytes prove nothing.
[[nodiscard]] bool digest_matches(const database::KnownTable& table, int row, const uint8_t* bytes, uint32_t size,
                                  const char** digest);
// "SHA-1", or "MD5" for a row whose list gives no SHA-1.
const char* digest_name(const database::KnownTable& table, int row);

// What a reading thread found of the digest an image's row asks for, so that
// the walk need not hold the bytes for it: unchecked (the bytes are needed),
// none needed (no row of that CRC and size carries one), or its verdict.
enum class DigestCheck : uint8_t { kUnchecked, kNone, kMatches, kDiffers };
// The check of `size` bytes (a size the run accepts) whose CRC-32 is `crc`,
// as the walk would make it once it has identified them.
[[nodiscard]] DigestCheck check_digest(const database::KnownTable& table, uint32_t crc, const uint8_t* bytes,
                                       uint32_t size);

}  // namespace scan
