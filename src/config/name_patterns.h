// Pattern language of the info configuration: letter sets ("*ABC") and
// substring lists ("(19*[!]"); the first matching row wins.
#pragma once

#include <string>

namespace config {

// Index of the first pattern row that matches known row `row`, or -1.
int match_name_pattern(int row);

// Whether one pattern matches one name (an empty pattern matches nothing).
bool pattern_matches(const std::string& pattern, const char* name);

}  // namespace config
