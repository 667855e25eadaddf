// Reader of RAR archives of the 1.5/2.0 block format: lists members and
// delivers one named member's bytes. Stored members are read directly;
// compressed ones go through the 2.0 decompressor. Prints nothing.
#pragma once

#include <cstdint>

namespace archive {

// Stored names are clipped to this many bytes.
constexpr uint16_t kRarMaxNameSize = 259;

struct RarEntry {
  char* name = nullptr;  // as stored, up to its first zero byte, at most 259 bytes
  uint16_t name_size = 0;
  uint32_t pack_size = 0;
  uint32_t unp_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  uint32_t file_attr = 0;
  RarEntry* next = nullptr;
};

// Number of entries listed into *list_head (which the caller passes empty),
// in archive order; 0 when the file cannot be opened, does not start with a
// RAR marker, or has no file header before the walk ends.
int rar_list_entries(RarEntry** list_head, const char* archive_path);
// 1 with a heap block of the member's unp_size bytes in *out_buffer (freed by
// the caller with std::free) and the count delivered in *out_size; 0 with
// null and 0. The delivered count is below unp_size when decoding stopped
// early. Names match regardless of the case of a..z, and '\\', '/' and '_'
// all match each other. Members needing an unpack version other than 1.3 to
// 2.0 (compressed ones: other than 2.0) are refused and raise the flag below.
// A wanted member whose unp_size exceeds `max_unp_size` is not unpacked
// (result 0), so a caller that needs only small members never allocates
// what a hostile header asks for.
[[nodiscard]] int rar_extract_member(const char* archive_path, const char* member_name,
                                     uint8_t** out_buffer, uint32_t* out_size,
                                     uint32_t max_unp_size = UINT32_MAX);
void rar_free_entries(RarEntry* list);

// Set when a member was refused for its unpack version; never cleared here.
bool rar_unsupported_version();
void clear_rar_unsupported_version();

// Back to the state at start (tests, fuzzing).
void reset_rar_reader();

}  // namespace archive
