// Placeholder until this module is built.
#include "config/name_patterns.h"

namespace config {
int match_name_pattern(int) { return -1; }
bool pattern_matches(const std::string&, const char*) { return false; }
}  // namespace config
