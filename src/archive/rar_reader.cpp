// Placeholder until this module is built.
#include "archive/rar_reader.h"

namespace archive {
int rar_list_entries(RarEntry**, const char*) { return 0; }
int rar_extract_member(const char*, const char*, uint8_t** out_buffer, uint32_t* out_size) { *out_buffer = nullptr; *out_size = 0; return 0; }
void rar_free_entries(RarEntry*) {}
bool rar_unsupported_version() { return false; }
void clear_rar_unsupported_version() {}
}  // namespace archive
