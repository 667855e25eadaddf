// Pattern language of the info configuration: letter sets ("*ABC") and
// substring lists ("(19*[!]"); the first matching row wins.
#pragma once

#include <string>

#include "config/info_config.h"

namespace config {

// Index of the first pattern row of `cfg` that matches `name`, or -1.
int first_matching_pattern(const InfoConfig& cfg, const char* name);

// Whether one pattern matches one name (an empty pattern matches nothing).
bool pattern_matches(const std::string& pattern, const char* name);

}  // namespace config
