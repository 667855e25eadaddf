// The known table: its rows, lookups by CRC, the counters, the statistics line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/info_config.h"
#include "core/options.h"
#include "database/dat_list.h"

namespace database {

struct KnownRom {
  uint32_t crc = 0;
  std::string name;       // the canonical name
  uint32_t size = 0;      // 0: not given, so any size matches (the built-in rows)
  int have_count = 0;     // nonzero: the user has it (earlier runs or this one)
  int session_count = 0;  // copies handled in this run
  // Rows of a collector's list: the digests that prove the image beyond its
  // CRC, and its class.
  bool has_sha1 = false;
  bool has_md5 = false;
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 16> md5{};
  bool bad_dump = false;
  bool clone = false;
};

// The images a run knows, in the order the reports list them. Built once by
// the driver; rows may come from the program itself or from elsewhere.
// Reading threads may look rows up while the main thread counts: lookups
// read only the CRCs and names, which never change once built.
class KnownTable {
 public:
  // The images this program knows of itself, ascending by name without
  // regard to case, every counter 0.
  [[nodiscard]] static KnownTable built_in();
  explicit KnownTable(std::vector<KnownRom> rows);
  // The roms of a collector's list, one row each (a rom nobody has the bytes
  // of gives none), ascending by name without regard to case. The table
  // keeps what the list says of each row beyond the lookups, for the fixdat
  // and the export, and `file`, the list's name.
  [[nodiscard]] static KnownTable from_dat(DatList list, const std::string& file);

  // True for a table made from a collector's list.
  [[nodiscard]] bool is_list() const { return listed_; }
  // The list's file, as the command line named it; empty for the built-in table.
  [[nodiscard]] const std::string& list_file() const { return list_file_; }
  // What the list says of row `r`; null for the built-in rows.
  [[nodiscard]] const DatRow* list_row(int r) const {
    return list_rows_.empty() ? nullptr : &list_rows_[static_cast<size_t>(r)];
  }

  [[nodiscard]] int size() const { return static_cast<int>(rows_.size()); }
  [[nodiscard]] const KnownRom& row(int r) const { return rows_[static_cast<size_t>(r)]; }
  [[nodiscard]] const std::string& name(int r) const { return row(r).name; }
  // Every canonical name, in row order.
  [[nodiscard]] std::vector<const char*> names() const;

  // First row at or after `from` whose CRC equals `crc`, or -1.
  [[nodiscard]] int find_crc(uint32_t crc, int from = 0) const;
  // First row of this CRC and size (or of no given size), or -1.
  [[nodiscard]] int find(uint32_t crc, uint32_t size) const;
  // Whether some row of that CRC can only be proved by a digest: then no
  // archive directory's CRC alone may stand for the member's bytes.
  [[nodiscard]] bool crc_needs_digest(uint32_t crc) const;
  // Whether the list holds an image of this size.
  [[nodiscard]] bool holds_size(uint64_t size) const;
  // The largest size the list holds up to `limit`, or 0.
  [[nodiscard]] uint64_t largest_size(uint64_t limit) const;
  // Whether any row carries a digest.
  [[nodiscard]] bool checks_digests() const { return checks_digests_; }
  // First row at or after `from` named `name` exactly, or -1.
  [[nodiscard]] int find_name(const std::string& name, int from = 0) const;

  // The have state marks a row as had (count 1, never added).
  void mark_had(int row);
  // One more copy handled in this run.
  void count_copy(int row);

 private:
  void index();

  std::vector<KnownRom> rows_;
  std::vector<DatRow> list_rows_;  // parallel to rows_ for a list's table
  bool listed_ = false;            // a list's table, even one of no rows
  std::string list_file_;
  // Sorted (CRC, row) and (name, row): a list may hold a hundred thousand
  // rows, and every image is looked up.
  std::vector<std::pair<uint32_t, int>> by_crc_;
  bool names_sorted_ = false;  // rows ascending by name without regard to case: names are searched
  std::vector<uint64_t> sizes_;  // sorted, each once
  bool checks_digests_ = false;
};

// The canonical name a list's rom gets: its name cut at its extension, with
// what no file name may hold on either system made '_', so a list never
// names a path.
std::string list_canonical_name(const std::string& rom);

// What identification found for one image: its row in the known table (-1
// when unknown), its CRC-32 and its size.
struct Identification {
  int row = -1;
  uint32_t crc = 0;
  uint32_t size = 0;
  [[nodiscard]] bool known() const { return row >= 0; }
};

// Index of the first folder pattern of `cfg` that matches row `row`'s name,
// or -1 (also for a row outside the table).
int match_name_pattern(const KnownTable& table, const config::InfoConfig& cfg, int row);

// "\nStats: ..." through the message log (not in MESS export runs).
void print_statistics(core::MessageLog& log, const KnownTable& table, const core::Settings& settings);

}  // namespace database
