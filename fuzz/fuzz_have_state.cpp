// Bytes as a have-state file. Whatever the bytes, a file is accepted exactly
// when it starts with "TROV" and the system's low byte, every row is marked
// at most once (count 1), and the rows marked are exactly the known CRCs among
// the complete 4-byte groups after the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "database/have_state.h"
#include "database/known_roms.h"

namespace {

// A real file is at most 8 + 72 * 4 bytes; a little more leaves room for junk.
constexpr size_t kMaxInput = 4096;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  database::KnownTable table = database::KnownTable::built_in();
  bool accepted = database::apply_have_state_bytes(table, data, size);

  bool header_ok = size >= 8 && std::memcmp(data, "TROV", 4) == 0 && data[7] == 24;
  check(accepted == header_ok);
  std::set<int> expected;
  if (header_ok) {
    for (size_t at = 8; at + 4 <= size; at += 4) {
      uint32_t crc = (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
                     (static_cast<uint32_t>(data[at + 2]) << 8) | data[at + 3];
      int row = table.find_crc(crc);
      if (row >= 0) expected.insert(row);
    }
  }
  for (int row = 0; row < table.size(); ++row) {
    const database::KnownRom& r = table.row(row);
    check(r.have_count == 0 || r.have_count == 1);
    check(r.session_count == 0);
    check((r.have_count == 1) == (expected.count(row) == 1));
  }
  return 0;
}
