// Text as a have list. Every row is marked at most once; a marked row's name
// stands in the text as a whole line; and because the search never goes back,
// for two marked rows a < b some line of a comes before some line of b.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "database/have_state.h"
#include "database/known_roms.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

void check(bool ok) {
  if (!ok) std::abort();
}

// Offsets of the lines that are exactly `name` (a CR before the line end is
// allowed; the last line may have no line end).
std::vector<size_t> line_offsets(std::string_view text, std::string_view name) {
  std::vector<size_t> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == name) out.push_back(at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  database::KnownTable table = database::KnownTable::built_in();
  database::apply_have_list_text(table, text);

  size_t previous_first = 0;
  bool any = false;
  for (int row = 0; row < table.size(); ++row) {
    const database::KnownRom& r = table.row(row);
    check(r.have_count == 0 || r.have_count == 1);
    check(r.session_count == 0);
    if (r.have_count == 0) continue;
    std::vector<size_t> lines = line_offsets(text, r.name.c_str());
    check(!lines.empty());
    if (any) check(previous_first < lines.back());
    previous_first = lines.front();
    any = true;
  }
  return 0;
}
