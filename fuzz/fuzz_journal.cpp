// Text as a journal of moves. Beyond not crashing: every record kept formats
// back to the very line it was read from (so nothing is acted on that the
// line did not say whole), every refused line has its message, no kept path
// climbs out of the collection, and the index points only at kept records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_format.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr char kRoot[] = "/home/u/temp/";

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool climbs(const std::string& path) {
  return path.find("/../") != std::string::npos || path.rfind("../", 0) == 0 || path == ".." ||
         (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<journal::JournalRecord> records;
  std::vector<std::string> messages;
  journal::parse_journal(text, kRoot, &records, &messages);

  const std::vector<std::string_view> lines = lines_of(text);
  size_t nonempty = 0;
  for (std::string_view l : lines) nonempty += l.empty() ? 0 : 1;
  check(records.size() + messages.size() == nonempty);
  for (const journal::JournalRecord& r : records) {
    check(r.line >= 1 && r.line <= lines.size());
    check(journal::format_record(r) == std::string(lines[r.line - 1]) + "\n");
    for (const std::string* p : {&r.from, &r.to}) {
      check(!climbs(*p));
      check(p->empty() || p->front() != '/' || p->rfind(kRoot, 0) == 0);
    }
  }
  for (const std::string& m : messages) check(m.rfind("CoCoUndo.txt line ", 0) == 0);

  journal::JournalIndex index;
  journal::index_journal(records, &index);
  for (const journal::RunInfo& info : index.runs) {
    check(info.header < records.size());
    for (size_t at : info.intents) check(at < records.size() && records[at].run == info.run);
  }
  return 0;
}
