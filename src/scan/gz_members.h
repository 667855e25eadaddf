// The image inside a GZ file.
#pragma once

#include <cstdint>

namespace scan {

void handle_gz_archive(const char* name);
void identify_gz_stream(const char* name, uint32_t size);

}  // namespace scan
