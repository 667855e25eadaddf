// The image inside a RAR archive.
#pragma once

#include <cstdint>

namespace scan {

void handle_rar_archive(const char* name);
void identify_rar_member(const char* member_name, uint32_t listed_size, const char* name);
// One line "message name" to Trov_RAR.txt and to the console.
void log_rar_error(const char* message, const char* name);

}  // namespace scan
