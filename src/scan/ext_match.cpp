// Placeholder until this module is built.
#include "scan/ext_match.h"

namespace scan {
bool matches_ext_list(const char*, const char*) { return false; }
const char* find_extension(const char*) { return "."; }
}  // namespace scan
