// Reader of RAR archives of the 1.5/2.0 block format: lists members and
// delivers members' bytes. Stored members are read directly; compressed ones
// go through the 2.0 decompressor. Prints nothing: a failure is a Status
// with its reason.
//
// A RarReader is opened once over a file or a span of memory. Members are
// best taken in archive order: the reader walks forward and, in a solid
// archive, keeps the decoder's window and tables from member to member, so
// each member is decoded once. Asking for an earlier member starts again
// from the first one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_status.h"

namespace archive {

// Stored names are clipped to this many bytes.
constexpr uint16_t kRarMaxNameSize = 259;

// What a file header says of its member; the reader's own walk and the
// listing handed out share it.
struct RarMemberFacts {
  uint16_t name_size = 0;  // clipped to kRarMaxNameSize
  uint32_t pack_size = 0;
  uint32_t unp_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  uint32_t file_attr = 0;
};

struct RarEntry : RarMemberFacts {
  std::string name;  // as stored, up to its first zero byte, at most 259 bytes
};

struct RarReaderState;

// Caller-owned; rar_open_file or rar_open_memory, then rar_close (or let it
// go out of scope).
struct RarReader {
  RarReader();
  ~RarReader();
  RarReader(const RarReader&) = delete;
  RarReader& operator=(const RarReader&) = delete;

  // Set when a member was refused for its unpack version; never cleared
  // by the reader.
  bool unsupported_version = false;
  // The last extracted member's data is damaged: decoding ran past its
  // packed data, met a code outside its alphabet, or delivered fewer bytes
  // than its unp_size.
  bool damaged = false;
  std::unique_ptr<RarReaderState> state;
};

// Success when the file (or memory, which must outlive the reader) starts
// with a RAR marker and an archive header; otherwise kErrRead (the file
// cannot be opened), kErrNotArchive or kErrNoMemory.
[[nodiscard]] Status rar_open_file(RarReader* rd, std::string_view archive_path);
[[nodiscard]] Status rar_open_memory(RarReader* rd, const uint8_t* data, size_t size);
// Closes the archive now rather than when the reader goes.
void rar_close(RarReader* rd);

// The most file headers an archive may hold, far above any collection's
// archives (a RAR 2 archive of a real collection holds hundreds); what one
// listing may then take stays in tens of megabytes.
constexpr size_t kRarMaxMembers = size_t{1} << 18;

// The file headers in archive order into *entries (none when the walk ends
// before the first). kErrNotArchive on a reader that is not open, kErrBudget
// (and *entries untouched) past kRarMaxMembers. Does not move the
// extraction walk.
[[nodiscard]] Status rar_list(RarReader* rd, std::vector<RarEntry>* entries);

// Member `index` (its position among the file headers, 0 for the first):
// success with a block of its unp_size bytes in *out_buffer and the count
// delivered in *out_size, which is below unp_size when decoding stopped
// early; on failure null and 0, with kErrNotFound, kErrNoMemory,
// kErrUnsupported or kErrTooLarge. Members needing an unpack version other
// than 1.3 to 2.0 (compressed ones: other than 2.0) are refused and raise
// `unsupported_version`. A wanted member whose unp_size exceeds
// `max_unp_size` is not unpacked, so a caller that needs only small members
// never allocates what a hostile header asks for.
[[nodiscard]] Status rar_extract_index(RarReader* rd, uint32_t index, std::unique_ptr<uint8_t[]>* out_buffer,
                                       uint32_t* out_size, uint32_t max_unp_size = UINT32_MAX);
// The same for the first member, from the start of the archive, whose name
// matches `member_name` regardless of the case of a..z, with '\\', '/' and
// '_' all matching each other.
[[nodiscard]] Status rar_extract_named(RarReader* rd, std::string_view member_name,
                                       std::unique_ptr<uint8_t[]>* out_buffer, uint32_t* out_size,
                                       uint32_t max_unp_size = UINT32_MAX);

}  // namespace archive
