// Reader of RAR archives of the 1.5/2.0 block format: lists members and
// delivers one named member's bytes. Stored members are read directly;
// compressed ones go through the 2.0 decompressor. Prints nothing.
#pragma once

#include <cstdint>

namespace archive {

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

// Number of entries listed into *list_head (which the caller passes empty);
// 0 when the file cannot be opened, is no archive, or has no file header.
int rar_list_entries(RarEntry** list_head, const char* archive_path);
// 1 with a heap block of the member's unp_size bytes in *out_buffer (freed by
// the caller with std::free) and the count delivered in *out_size; 0 with
// null and 0.
[[nodiscard]] int rar_extract_member(const char* archive_path, const char* member_name,
                                     uint8_t** out_buffer, uint32_t* out_size);
void rar_free_entries(RarEntry* list);

// Set when a member was refused for its unpack version; never cleared here.
bool rar_unsupported_version();
void clear_rar_unsupported_version();

}  // namespace archive
