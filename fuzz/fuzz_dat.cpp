// Fuzz target: the collectors' lists. The input is read whole, by several
// parsers at once (as many as its last byte says, each on a piece), and
// again in two pieces split where its first byte says. The parsers at once
// must give exactly what the one gives: every row with its line, the list's
// fields and repeats, or the same error's line and reason. The two pieces
// must agree with the whole,
// row for row or on the one error's line and reason (the parser itself may
// name one fault of the text by another name when the text comes in other
// pieces; only that reason may differ). A list that reads
// must give rows that stand on their own (a name, a CRC unless never
// dumped, no rom twice in one game), and its fixdat must read back to the
// same rows, each with its game's fields as the fixdat groups them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <expat.h>

#include "database/dat_list.h"
#include "database/fixdat.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

using RowKey = std::tuple<std::string, std::string, uint64_t, uint32_t, bool, bool, bool, std::string, std::string,
                          int, std::string, std::string, std::string, std::string>;

RowKey fuzz_key(const database::DatRow& r) {
  return RowKey(r.software, r.rom, r.size, r.crc, r.has_crc, r.has_sha1, r.has_md5,
                std::string(r.sha1.begin(), r.sha1.end()), std::string(r.md5.begin(), r.md5.end()),
                static_cast<int>(r.status), r.cloneof, r.description, r.year, r.publisher);
}

bool fuzz_parser_reason(const std::string& reason) {
  for (int code = 1; code < 100; ++code) {
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
    if (text && reason == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const char* text = reinterpret_cast<const char*>(data);

  database::DatList whole;
  database::DatError whole_error;
  const bool ok = database::read_dat_text(std::string_view(text, size), &whole, &whole_error);

  database::DatList at_once;
  database::DatError at_once_error;
  bool cut = false;
  const unsigned parsers = size == 0 ? 2 : 2 + data[size - 1] % 8;
  const bool at_once_ok = database::read_dat_text_split(std::string_view(text, size), parsers, &at_once,
                                                        &at_once_error, &cut);
  fuzz_check(at_once_ok == ok);
  if (!ok) {
    fuzz_check(at_once_error.line == whole_error.line && at_once_error.reason == whole_error.reason);
  } else {
    fuzz_check(at_once.format == whole.format && at_once.name == whole.name &&
               at_once.description == whole.description && at_once.duplicates == whole.duplicates &&
               at_once.first_duplicate_line == whole.first_duplicate_line &&
               at_once.rows.size() == whole.rows.size());
    for (size_t i = 0; i < whole.rows.size(); ++i) {
      fuzz_check(fuzz_key(at_once.rows[i]) == fuzz_key(whole.rows[i]) && at_once.rows[i].line == whole.rows[i].line);
    }
  }

  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  database::DatReader reader;
  bool fed = reader.feed(text, split);
  if (fed) fed = reader.feed(text + split, size - split);
  database::DatList pieces;
  database::DatError pieces_error;
  const bool pieces_ok = reader.finish(&pieces, &pieces_error);
  fuzz_check(pieces_ok == ok);
  if (!ok) {
    fuzz_check(!whole_error.reason.empty());
    if (!fuzz_parser_reason(whole_error.reason) || !fuzz_parser_reason(pieces_error.reason)) {
      fuzz_check(pieces_error.line == whole_error.line);
      fuzz_check(pieces_error.reason == whole_error.reason);
    }
    return 0;
  }
  fuzz_check(pieces.rows.size() == whole.rows.size());
  for (size_t i = 0; i < whole.rows.size(); ++i) fuzz_check(fuzz_key(pieces.rows[i]) == fuzz_key(whole.rows[i]));

  fuzz_check(whole.rows.size() <= database::kDatMaxRoms);
  std::set<std::pair<std::string, std::string>> seen;
  for (const database::DatRow& r : whole.rows) {
    fuzz_check(!r.software.empty() && !r.rom.empty());
    fuzz_check(r.has_crc || r.status == database::DatStatus::kNoDump);
    fuzz_check(r.line >= 1);
    fuzz_check(seen.emplace(r.software, r.rom).second);
  }
  fuzz_check((whole.duplicates == 0) == (whole.first_duplicate_line == 0));

  // What the fixdat must give back: a game's fields are those of its first
  // row, and a game without a description carries its name as one.
  std::unordered_map<std::string, database::DatRow> first_of;
  std::multiset<RowKey> expected;
  for (const database::DatRow& r : whole.rows) {
    const database::DatRow& first = first_of.emplace(r.software, r).first->second;
    database::DatRow e = r;
    e.cloneof = first.cloneof;
    e.description = first.description.empty() ? first.software : first.description;
    e.year = first.year;
    e.publisher = first.publisher;
    expected.insert(fuzz_key(e));
  }
  std::string fixdat;
  database::write_fixdat("fuzz.dat", "2027-01-03", whole.rows, &fixdat);
  database::DatList back;
  database::DatError back_error;
  fuzz_check(database::read_dat_text(fixdat, &back, &back_error));
  fuzz_check(back.duplicates == 0);
  std::multiset<RowKey> got;
  for (const database::DatRow& r : back.rows) got.insert(fuzz_key(r));
  fuzz_check(got == expected);
  return 0;
}
