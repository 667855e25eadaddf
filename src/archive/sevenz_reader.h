// Reader of 7z archives over libarchive, with only its 7z format enabled:
// lists members and delivers one member's bytes. Prints nothing: a failure
// is a Status, which the reader also keeps for the walk that ends at damage.
//
// Format notes: the member list sits at the end of the archive and is
// usually compressed itself, so nothing is known before the first member is
// asked for. Members of one solid block share one stream, which libarchive
// decodes forward only: members must be taken in archive order, and a walk
// that has to go back starts again from a fresh open. The CRC a 7z stores
// for each member is checked by libarchive while the member is read (a
// mismatch is damage) but is not handed out, so a member's CRC is only
// known from its bytes. Names are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_status.h"

namespace archive {

// Its failures: kErrNotArchive (no 7z signature at the start), kErrRead (the
// file cannot be opened or read), kErrDamaged, kErrEncrypted,
// kErrUnsupported (a coder the reader does not have), kErrTooLarge (the
// member is larger than the caller's room for it) and kErrBudget (decoding
// would run past the decode budget, or the member list claims too much).

struct SevenZipMember {
  std::string name;
  uint64_t size = 0;  // as listed; 0 for a folder
  bool is_file = false;
};

// The most one archive may make libarchive decode, members read and members
// passed over in a solid block together (the walk stops before a member
// that would pass it). A collection of cartridge images comes nowhere near
// it; a block that unpacks to terabytes from a few kilobytes stops here
// instead of keeping the walk busy for hours, and the decoder's window,
// which fills only as far as it decodes, stays below it too.
constexpr uint64_t kSevenZipDecodeBudget = uint64_t{64} << 20;
// The most a member list may take, unpacked: a list of 65,535 members
// takes about 3 MiB.
constexpr uint64_t kSevenZipListCap = uint64_t{16} << 20;
// The most members an archive may declare: libarchive keeps a table entry
// for each, about 150 bytes, before the first member is read.
constexpr uint64_t kSevenZipMaxMembers = uint64_t{1} << 18;

struct SevenZipState;

// Caller-owned; sevenzip_open_file or sevenzip_open_memory, then
// sevenzip_close (or let it go out of scope).
struct SevenZipReader {
  SevenZipReader();
  ~SevenZipReader();
  SevenZipReader(const SevenZipReader&) = delete;
  SevenZipReader& operator=(const SevenZipReader&) = delete;

  Status error;  // why the last failing call failed
  // Damage ended the member walk: members after it were never seen.
  bool damaged = false;
  std::unique_ptr<SevenZipState> state;
};

// Success when the file (opened by its name in the current folder through
// the platform layer; libarchive never opens a path itself) or the memory
// (which must outlive the reader) starts as a 7z archive.
[[nodiscard]] Status sevenzip_open_file(SevenZipReader* rd, std::string_view path);
[[nodiscard]] Status sevenzip_open_memory(SevenZipReader* rd, const uint8_t* data, size_t size);
// Closes the archive now rather than when the reader goes.
void sevenzip_close(SevenZipReader* rd);

// The next member in archive order; false at the end (error success) or at
// damage (error set, `damaged` raised). `out` is untouched on false.
[[nodiscard]] bool sevenzip_next_member(SevenZipReader* rd, SevenZipMember* out);

// Unpacks the member sevenzip_next_member gave last into `buffer`, which has
// room for `cap` bytes. A member listed larger than `cap` is not unpacked
// (kErrTooLarge). *got is the count delivered; success only when the member
// was read whole and its stored CRC matched.
[[nodiscard]] Status sevenzip_read_member(SevenZipReader* rd, uint8_t* buffer, uint32_t cap, uint32_t* got);

}  // namespace archive
