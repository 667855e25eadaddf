// The known table: lookups by CRC text and value, the counters, and the
// statistics line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/message_log.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "test_support.h"

namespace {

// A row of -1 stands for a CRC that is not found.
struct TextLookup {
  const char* label;
  const char* crc_text;
  int row;
};

// The table is not prepared first in this test, so the text lookup has to work on the entries as
// they stand.
TEST(KnownRoms, FindByCrcText) {
  const TextLookup cases[] = {
      {"first row", "93ddfc53", 0},
      {"last row", "ab96914a", 71},
      {"upper case does not match", "AB96914A", -1},
      {"only eight characters are compared", "ab96914a trailing", 71},
      {"unknown CRC", "00000000", -1},
  };
  for (const TextLookup& c : cases) EXPECT_EQ(database::find_known_rom(c.crc_text), c.row) << c.label;
}

TEST(KnownRoms, FindByValueAndFromARow) {
  database::prepare_known_table();
  EXPECT_EQ(database::find_known_crc(0x93ddfc53u), 0);
  EXPECT_EQ(database::find_known_crc(0xab96914au), 71);
  EXPECT_EQ(database::find_known_crc(0u), -1);
  // The start row is inclusive: row 0 is out of reach from row 1, while row 71 is still found from
  // row 71.
  EXPECT_EQ(database::find_known_crc_from(0x93ddfc53u, 1), -1) << "rows before the start are not searched";
  EXPECT_EQ(database::find_known_crc_from(0xab96914au, 71), 71) << "the start row itself is searched";
}

TEST(KnownRoms, TableIsConsistent) {
  database::prepare_known_table();
  std::set<std::string> names;
  std::set<uint32_t> crcs;
  for (int i = 0; i < database::kKnownRomCount; ++i) {
    const database::KnownRom& r = database::known_rom(i);
    // An entry is eight characters of CRC text, a blank at index 8 and the name from index 9 on;
    // the name lookup must agree with that layout.
    EXPECT_EQ(r.entry[8], ' ') << i;
    EXPECT_EQ(database::known_rom_name(i), std::string(r.entry + 9)) << i;
    // Getting row i back also proves that no earlier row has the same CRC, since the search would
    // have stopped there.
    EXPECT_EQ(database::find_known_crc(r.crc), i) << i;
    EXPECT_LE(std::string(database::known_rom_name(i)).size(), 60u) << i;
    names.insert(database::known_rom_name(i));
    crcs.insert(r.crc);
  }
  // A set drops duplicates, so 72 members mean that each name and each CRC occurs once.
  EXPECT_EQ(names.size(), 72u);
  EXPECT_EQ(crcs.size(), 72u);
}

TEST(KnownRoms, CountersMarkSetsCopyAdds) {
  database::prepare_known_table();
  database::mark_had(3);
  database::mark_had(3);
  EXPECT_EQ(database::known_rom(3).have_count, 1) << "the have state never adds";
  EXPECT_EQ(database::known_rom(3).session_count, 0);
  // mark_had left have_count at 1, and 300 copies bring it to 301, while session_count, which
  // mark_had does not touch, reaches 300. An 8-bit counter would show 45 and 44 instead.
  for (int i = 0; i < 300; ++i) database::count_copy(3);
  EXPECT_EQ(database::known_rom(3).have_count, 301) << "counters do not wrap at 8 bits";
  EXPECT_EQ(database::known_rom(3).session_count, 300);
  // Preparing the table again clears both counters, which is what lets tests and cases start
  // afresh.
  database::prepare_known_table();
  EXPECT_EQ(database::known_rom(3).have_count, 0);
  EXPECT_EQ(database::known_rom(3).session_count, 0);
}

std::string statistics(int mess_export) {
  core::reset_message_log();
  core::RunOptions o;
  o.mess_export = mess_export;
  core::set_run_options(o);
  std::string out = testsupport::capture_stdout(database::print_statistics);
  // The options are shared by the whole process, so they are put back before the next test can see
  // the export setting.
  core::reset_run_options();
  return out;
}

TEST(KnownRoms, StatisticsLineExceptInExportRuns) {
  EXPECT_EQ(statistics(0), "\nStats: 72 entries, 57 redumps, 1 hacks/trainers, 2 bad/overdumps\n");
  EXPECT_EQ(statistics(1), "");
}

}  // namespace
