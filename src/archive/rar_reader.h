// Reader of RAR archives of the 1.5/2.0 block format: lists members and
// delivers members' bytes. Stored members are read directly; compressed ones
// go through the 2.0 decompressor. Prints nothing: a failure is a result,
// with its reason kept on the reader.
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
  char* name = nullptr;  // as stored, up to its first zero byte, at most 259 bytes
  RarEntry* next = nullptr;
};

enum class RarError {
  kNone,
  kCannotOpen,          // the file cannot be opened
  kNotRar,              // no RAR marker, or an archive header cut short
  kNoMemory,            // the window or a member buffer cannot be allocated
  kNotFound,            // the walk ended before the wanted member
  kUnsupportedVersion,  // a member to be processed needs another unpack version
  kTooLarge,            // the wanted member is larger than the caller's limit
};

struct RarReaderState;

// Caller-owned; rar_open_file or rar_open_memory, then rar_close (or let it
// go out of scope).
struct RarReader {
  RarReader();
  ~RarReader();
  RarReader(const RarReader&) = delete;
  RarReader& operator=(const RarReader&) = delete;

  RarError error = RarError::kNone;  // why the last failing call failed
  // Set when a member was refused for its unpack version; never cleared
  // by the reader.
  bool unsupported_version = false;
  // The last extracted member's data is damaged: decoding ran past its
  // packed data, met a code outside its alphabet, or delivered fewer bytes
  // than its unp_size.
  bool damaged = false;
  std::unique_ptr<RarReaderState> state;
};

// 1 when the file (or memory, which must outlive the reader) starts with a
// RAR marker and an archive header; 0 with `error` set otherwise.
[[nodiscard]] int rar_open_file(RarReader* rd, const char* archive_path);
[[nodiscard]] int rar_open_memory(RarReader* rd, const uint8_t* data, size_t size);
void rar_close(RarReader* rd);

// Number of entries listed into *list_head (which the caller passes empty),
// in archive order, 0 when there is no file header before the walk ends.
// Does not move the extraction walk.
[[nodiscard]] int rar_list(RarReader* rd, RarEntry** list_head);

// Member `index` (its position among the file headers, 0 for the first):
// 1 with a heap block of its unp_size bytes in *out_buffer (freed by the
// caller with std::free) and the count delivered in *out_size, which is
// below unp_size when decoding stopped early; 0 with null and 0. Members
// needing an unpack version other than 1.3 to 2.0 (compressed ones: other
// than 2.0) are refused and raise `unsupported_version`. A wanted member
// whose unp_size exceeds `max_unp_size` is not unpacked (result 0), so a
// caller that needs only small members never allocates what a hostile
// header asks for.
[[nodiscard]] int rar_extract_index(RarReader* rd, uint32_t index, uint8_t** out_buffer,
                                    uint32_t* out_size, uint32_t max_unp_size = UINT32_MAX);
// The same for the first member, from the start of the archive, whose name
// matches `member_name` regardless of the case of a..z, with '\\', '/' and
// '_' all matching each other.
[[nodiscard]] int rar_extract_named(RarReader* rd, const char* member_name, uint8_t** out_buffer,
                                    uint32_t* out_size, uint32_t max_unp_size = UINT32_MAX);

void rar_free_entries(RarEntry* list);

}  // namespace archive
