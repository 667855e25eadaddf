// Placeholder until this module is built.
#include "scan/rar_members.h"

namespace scan {
void handle_rar_archive(const char*) {}
void identify_rar_member(const char*, uint32_t, const char*) {}
void log_rar_error(const char*, const char*) {}
}  // namespace scan
