// Internal to src/archive: what a 7z's member list claims, looked at
// before libarchive believes it. libarchive sizes its tables by the list's
// counts before it checks them against the bytes behind them, so a few
// kilobytes of list could otherwise make it fill gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

enum class SevenZipListVerdict {
  kBelievable,  // for libarchive to read (it still judges the rest)
  kTooLarge,    // more members, or a larger list, than any collection has
  kDamaged,     // reaches past the file, or is not a member list
};

// Reads `size` bytes of the archive at `offset`; false when not all are there.
using SevenZipReadFn = bool (*)(void* source, uint64_t offset, uint8_t* out, size_t size);

// Judges the list the signature header points at (offset after the 32
// bytes of that header, size). A compressed list (LZMA or LZMA2, as 7-Zip
// writes it) is unpacked here with liblzma to count its members; a list
// packed another way (a password's) is left to libarchive.
[[nodiscard]] SevenZipListVerdict sevenzip_check_list(void* source, SevenZipReadFn read, uint64_t file_size,
                                                     uint64_t list_offset, uint64_t list_size);

}  // namespace archive
