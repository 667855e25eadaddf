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

// A row of -1 means that the lookup finds nothing.
struct Lookup {
  const char* label;
  uint32_t crc;
  uint32_t size;
  int row;
};

// The built-in rows give no size, so any size finds them; a row that gives
// one is found at that size only.
TEST(KnownRoms, FindByCrcAndSize) {
  // Both rows have the same CRC, so only the size can tell them apart: 8192 gives row 0, 4096
  // gives row 1, and 2048 gives -1 rather than the first row with that CRC.
  const database::KnownTable sized({{0x11111111u, "Sized", 8192, 0, 0}, {0x11111111u, "Other size", 4096, 0, 0}});
  const Lookup built_in[] = {
      {"first row", 0x93ddfc53u, 8192, 0},
      {"last row", 0xab96914au, 2048, 71},
      {"unknown CRC", 0x00000000u, 8192, -1},
  };
  for (const Lookup& c : built_in) EXPECT_EQ(testsupport::built_in_table().find(c.crc, c.size), c.row) << c.label;
  const Lookup given[] = {
      {"the size a row gives", 0x11111111u, 8192, 0},
      {"the same CRC at another size is another row", 0x11111111u, 4096, 1},
      {"a size no row gives", 0x11111111u, 2048, -1},
  };
  for (const Lookup& c : given) EXPECT_EQ(sized.find(c.crc, c.size), c.row) << c.label;
}

TEST(KnownRoms, FindByValueAndFromARow) {
  const database::KnownTable& table = testsupport::built_in_table();
  EXPECT_EQ(table.find_crc(0x93ddfc53u), 0);
  EXPECT_EQ(table.find_crc(0xab96914au), 71);
  EXPECT_EQ(table.find_crc(0u), -1);
  EXPECT_EQ(table.find_crc(0x93ddfc53u, 1), -1) << "rows before the start are not searched";
  EXPECT_EQ(table.find_crc(0xab96914au, 71), 71) << "the start row itself is searched";
}

TEST(KnownRoms, TableIsConsistent) {
  const database::KnownTable& table = testsupport::built_in_table();
  std::set<std::string> names;
  std::set<uint32_t> crcs;
  ASSERT_EQ(table.size(), 72);
  for (int i = 0; i < table.size(); ++i) {
    const database::KnownRom& r = table.row(i);
    EXPECT_EQ(table.name(i), r.name) << i;
    EXPECT_EQ(table.find_crc(r.crc), i) << i;
    EXPECT_EQ(table.find(r.crc, 8192), i) << i;
    EXPECT_LE(r.name.size(), 60u) << i;
    EXPECT_EQ(r.have_count, 0) << i;
    EXPECT_EQ(r.session_count, 0) << i;
    names.insert(r.name);
    crcs.insert(r.crc);
  }
  // A set drops duplicates, so 72 entries mean that no two rows share a name, and the next check
  // says the same of the CRCs.
  EXPECT_EQ(names.size(), 72u);
  EXPECT_EQ(crcs.size(), 72u);
}

TEST(KnownRoms, CountersMarkSetsCopyAdds) {
  database::KnownTable table = database::KnownTable::built_in();
  table.mark_had(3);
  table.mark_had(3);
  EXPECT_EQ(table.row(3).have_count, 1) << "the have state never adds";
  EXPECT_EQ(table.row(3).session_count, 0);
  // 300 is past what 8 bits hold: counters that wrapped would show 45 and 44 below. The mark
  // already set gives 1 and the copies raise it to 301, while session_count takes the copies
  // alone.
  for (int i = 0; i < 300; ++i) table.count_copy(3);
  EXPECT_EQ(table.row(3).have_count, 301) << "counters do not wrap at 8 bits";
  EXPECT_EQ(table.row(3).session_count, 300);
  EXPECT_EQ(testsupport::built_in_table().row(3).have_count, 0) << "each table counts for itself";
}

// Rows given from outside keep their order and their counters, and are
// looked up and counted like the built-in ones.
TEST(KnownRoms, RowsFromElsewhere) {
  // Zeta stands before Alpha, so sorting by name would swap the two and fail the index checks.
  // Both rows give size 0, which matches a lookup at any size, such as the 4096 below.
  database::KnownTable table({{0x0000000au, "Zeta", 0, 1, 0}, {0xdeadbeefu, "Alpha", 0, 0, 0}});
  ASSERT_EQ(table.size(), 2);
  EXPECT_EQ(table.find_crc(0xdeadbeefu), 1);
  EXPECT_EQ(table.find(0x0000000au, 4096), 0);
  EXPECT_EQ(table.find(0x93ddfc53u, 4096), -1) << "built-in rows are not in it";
  EXPECT_EQ(std::string(table.names()[0]), "Zeta");
  EXPECT_EQ(table.row(0).have_count, 1);
  table.count_copy(1);
  EXPECT_EQ(table.row(1).session_count, 1);
}

std::string statistics(int mess_export) {
  testsupport::RunLog run;
  core::Settings o;
  o.mode.mess_export = mess_export;
  testsupport::use_settings(run.log, o);
  return testsupport::capture_stdout([&] { database::print_statistics(run.log, testsupport::built_in_table(), o); });
}

TEST(KnownRoms, StatisticsLineExceptInExportRuns) {
  // The three tallies add up to 60, so they do not cover the 72 entries: a row can be in none of
  // them.
  EXPECT_EQ(statistics(0), "\nStats: 72 entries, 57 redumps, 1 hacks/trainers, 2 bad/overdumps\n");
  EXPECT_EQ(statistics(1), "");
}

}  // namespace

namespace {

// Gives the rom and its software the same name and sets neither digests nor a parent; a test adds
// those to the row afterwards.
database::DatRow dat_row(const std::string& rom, uint64_t size, uint32_t crc, bool has_crc = true) {
  database::DatRow d;
  d.software = rom;
  d.rom = rom;
  d.size = size;
  d.crc = crc;
  d.has_crc = has_crc;
  return d;
}

// A list's rom names become canonical names that can only ever be one file
// name on either system, whatever the list says.
TEST(KnownRoms, ListNamesAreSafeFileNames) {
  // The last dot starts the extension unless it is the name's first character, so ".rom" stays
  // whole. "..." loses its last dot that way, the two left are trimmed as trailing dots, and the
  // empty result becomes "_". "../../etc/passwd" is cut to "../.", the slash becomes "_" and the
  // trailing dot goes. Device names get a leading "_"; they are matched without regard to case and
  // up to the first dot, so nul.x counts and console does not.
  const struct {
    const char* rom;
    const char* name;
  } cases[] = {
      {"Game (1983).rom", "Game (1983)"},
      {"no extension", "no extension"},
      {"..\\..\\windows\\x.rom", ".._.._windows_x"},
      {"../../etc/passwd", ".._"},  // its last dot starts the extension
      {"a:b*c?d\"e<f>g|h.bin", "a_b_c_d_e_f_g_h"},
      {"tab\there\n.rom", "tab_here_"},
      {"trailing. . .rom", "trailing"},
      {"...", "_"},
      {".rom", ".rom"},
      {"", "_"},
      {"CON.rom", "_CON"},
      {"nul.x.rom", "_nul.x"},
      {"Com7 .bin", "_Com7"},
      {"LPT0.rom", "LPT0"},
      {"console.rom", "console"},
  };
  for (const auto& c : cases) {
    const std::string got = database::list_canonical_name(c.rom);
    EXPECT_EQ(got, c.name) << c.rom;
    EXPECT_EQ(got.find_first_of("/\\:*?\"<>|\t\n"), std::string::npos) << c.rom;
  }
}

// A list's table: rows sorted by name without regard to case, roms without
// a CRC left out, lookups by CRC and size, digests and names found.
TEST(KnownRoms, TableFromAList) {
  database::DatList list;
  // Five rows go in and four come out, as nodump has no CRC. The indexes on list.rows follow the
  // list's order, while the checks on t follow the sorted one: beta is list row 0 but table row 2,
  // and gamma is list row 4 but table row 3.
  list.rows = {dat_row("beta.rom", 8192, 0x22222222u), dat_row("Alpha.rom", 4096, 0x11111111u),
               dat_row("nodump.rom", 4096, 0, false), dat_row("alpha.rom", 16128, 0x11111111u),
               dat_row("gamma.rom", 4096, 0x33333333u)};
  list.rows[0].has_sha1 = true;
  list.rows[4].has_md5 = true;
  list.rows[4].cloneof = "beta";
  const database::KnownTable t = database::KnownTable::from_dat(list, "dir/l.xml");
  ASSERT_EQ(t.size(), 4);
  EXPECT_TRUE(t.is_list());
  EXPECT_EQ(t.list_file(), "dir/l.xml");
  const char* const order[] = {"Alpha", "alpha", "beta", "gamma"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.name(i), order[i]) << i;
  EXPECT_EQ(t.list_row(2)->rom, "beta.rom") << "the list's own row goes with its table row";
  const Lookup lookups[] = {
      {"the size picks the row", 0x11111111u, 16128, 1},
      {"the other size", 0x11111111u, 4096, 0},
      {"a size the list does not give", 0x11111111u, 8192, -1},
      {"unknown CRC", 0x44444444u, 4096, -1},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(t.find(l.crc, l.size), l.row) << l.label;
  // Either kind of digest is enough: beta has the SHA-1 flag and gamma the MD5 flag, while neither
  // row with CRC 0x11111111 has one.
  EXPECT_TRUE(t.crc_needs_digest(0x22222222u));
  EXPECT_TRUE(t.crc_needs_digest(0x33333333u));
  EXPECT_FALSE(t.crc_needs_digest(0x11111111u));
  EXPECT_TRUE(t.checks_digests());
  EXPECT_TRUE(t.holds_size(16128));
  EXPECT_FALSE(t.holds_size(2048));
  // Picks the largest size within the limit: 16128 exceeds 10000, so 8192 is the answer.
  EXPECT_EQ(t.largest_size(10000), 8192u);
  EXPECT_TRUE(t.row(3).clone);
  EXPECT_EQ(t.find_name("alpha"), 1);
  EXPECT_EQ(t.find_name("Alpha"), 0);
  EXPECT_EQ(t.find_name("Alpha", 1), -1) << "rows before the start are not searched";
  // Sorting ignores case but this lookup does not, so Alpha and alpha can be found as two separate
  // rows.
  EXPECT_EQ(t.find_name("ALPHA"), -1) << "names match exactly";
}

}  // namespace
