// Pattern language of the info configuration. A pattern "*" followed by
// characters is a letter set tested against the first character of the name
// without regard to case; any other pattern is split at each '*' into parts
// that must all occur in the name, case-sensitively, in any order. Patterns
// of any length are matched whole.
#include "config/name_patterns.h"

#include <cctype>
#include <string_view>

#include "config/info_config.h"

namespace config {
namespace {

int pat_upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

bool pat_letter_set_matches(std::string_view set, std::string_view name) {
  if (name.empty()) return false;
  const int first = pat_upper(name[0]);
  for (char c : set) {
    if (pat_upper(c) == first) return true;
  }
  return false;
}

bool pat_parts_match(std::string_view pattern, std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t star = pattern.find('*', start);
    size_t len = star == std::string_view::npos ? std::string_view::npos : star - start;
    // An empty part, between two stars or at either end, occurs everywhere.
    if (name.find(pattern.substr(start, len)) == std::string_view::npos) return false;
    if (star == std::string_view::npos) return true;
    start = star + 1;
  }
}

}  // namespace

bool pattern_matches(const std::string& pattern, const char* name) {
  if (pattern.empty()) return false;
  std::string_view n(name);
  if (pattern[0] == '*' && pattern.size() > 1) {
    return pat_letter_set_matches(std::string_view(pattern).substr(1), n);
  }
  return pat_parts_match(pattern, n);
}

int first_matching_pattern(const InfoConfig& cfg, const char* name) {
  const std::vector<PatternEntry>& rows = cfg.patterns;
  for (size_t k = 0; k < rows.size() && k < static_cast<size_t>(kMaxPatterns); ++k) {
    // An empty pattern ends the list: the rows below it are never reached.
    if (rows[k].pattern.empty()) return -1;
    if (pattern_matches(rows[k].pattern, name)) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace config
