// The built-in table of the 72 known images, its counters and lookups.
#pragma once

#include <cstdint>
#include <vector>

namespace database {

constexpr int kKnownRomCount = 72;

struct KnownRom {
  const char* entry;      // eight lower-case hex digits, a blank, the name
  uint32_t crc = 0;       // parsed from the entry at start
  int have_count = 0;     // nonzero: the user has it (earlier runs or this one)
  int session_count = 0;  // copies handled in this run
};

// Parses the CRCs and clears the counters (start of a run; tests call it too).
void prepare_known_table();

const KnownRom& known_rom(int row);
// The canonical name: the entry text from its 10th character.
const char* known_rom_name(int row);
// Every canonical name, in row order.
std::vector<const char*> known_rom_names();
// Index of the first configured folder pattern that matches row `row`'s
// name, or -1 (also for a row outside the table).
int match_name_pattern(int row);

// Row whose entry begins with these eight characters (case-sensitive), or -1.
int find_known_rom(const char* crc_text);
// Row whose parsed CRC equals `crc`, or -1.
int find_known_crc(uint32_t crc);
// First row at or after `from` whose CRC equals `crc`, or -1.
int find_known_crc_from(uint32_t crc, int from);

// The have state marks a row as had (count 1, never added).
void mark_had(int row);
// One more copy handled in this run.
void count_copy(int row);

// "\nStats: ..." through the message log (not in MESS export runs).
void print_statistics();

}  // namespace database
