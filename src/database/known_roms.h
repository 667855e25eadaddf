// The known table: its rows, lookups by CRC, the counters, the statistics line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/info_config.h"
#include "core/options.h"

namespace database {

struct KnownRom {
  uint32_t crc = 0;
  std::string name;       // the canonical name
  uint32_t size = 0;      // 0: not given, so any size matches
  int have_count = 0;     // nonzero: the user has it (earlier runs or this one)
  int session_count = 0;  // copies handled in this run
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
  explicit KnownTable(std::vector<KnownRom> rows) : rows_(std::move(rows)) {}

  [[nodiscard]] int size() const { return static_cast<int>(rows_.size()); }
  [[nodiscard]] const KnownRom& row(int r) const { return rows_[static_cast<size_t>(r)]; }
  [[nodiscard]] const std::string& name(int r) const { return row(r).name; }
  // Every canonical name, in row order.
  [[nodiscard]] std::vector<const char*> names() const;

  // First row at or after `from` whose CRC equals `crc`, or -1.
  [[nodiscard]] int find_crc(uint32_t crc, int from = 0) const;
  // First row of this CRC and size (or of no given size), or -1.
  [[nodiscard]] int find(uint32_t crc, uint32_t size) const;

  // The have state marks a row as had (count 1, never added).
  void mark_had(int row);
  // One more copy handled in this run.
  void count_copy(int row);

 private:
  std::vector<KnownRom> rows_;
};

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
void print_statistics(const KnownTable& table, const core::Settings& settings);

}  // namespace database
