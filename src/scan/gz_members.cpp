// Placeholder until this module is built.
#include "scan/gz_members.h"

namespace scan {
void handle_gz_archive(const char*) {}
void identify_gz_stream(const char*, uint32_t) {}
}  // namespace scan
