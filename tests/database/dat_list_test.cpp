// The collectors' lists: MAME's own list of the cartridges read whole and
// checked against what it is known to hold, a Logiqx datafile made here,
// the lists that cannot be used with the line and reason each gives, the
// roms listed twice, and the fixdat read back to the rows it was made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/dat_list.h"
#include "database/fixdat.h"
#include "database/known_roms.h"
#include "test_support.h"

namespace {

using database::DatError;
using database::DatList;
using database::DatRow;
using database::DatStatus;

// Two lowercase hex digits for each byte, in order. hex8 writes eight digits, so substr(6) keeps
// the last two: 0xa9 becomes 000000a9 and then a9.
template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& d) {
  std::string out;
  for (uint8_t b : d) out += testsupport::hex8(b).substr(6);
  return out;
}

// Every field but the line, so a mismatch shows which one differs.
std::string row_text(const DatRow& r) {
  // Fields are joined in a fixed order that the expected strings below spell out by hand, so
  // moving, adding or dropping one here means changing those strings too.
  std::string s = r.software + " | " + r.rom + " | " + std::to_string(r.size) + " | ";
  // A dash marks a checksum the row does not have, so an absent CRC cannot pass for one of
  // 00000000.
  s += r.has_crc ? testsupport::hex8(r.crc) : "-";
  s += " | " + (r.has_sha1 ? hex_of(r.sha1) : std::string("-"));
  s += " | " + (r.has_md5 ? hex_of(r.md5) : std::string("-"));
  // The status goes in as its enumerator's number. The expected rows below count on 0 for a rom
  // with no status or a verified one, 1 for a bad dump and 2 for no dump, so reordering DatStatus
  // breaks them.
  s += " | " + std::to_string(static_cast<int>(r.status)) + " | " + r.cloneof + " | " + r.description + " | " + r.year +
       " | " + r.publisher;
  return s;
}

// Keeps the order of the rows, so comparing two of these vectors checks the order of the list as
// well as its contents.
std::vector<std::string> rows_text(const DatList& list) {
  std::vector<std::string> out;
  for (const DatRow& r : list.rows) out.push_back(row_text(r));
  return out;
}

// For texts that must read. A failure is recorded with its line and reason but does not stop the
// calling test, which goes on with the list as it stands; callers that index rows check the count
// first.
DatList read_ok(const std::string& text) {
  DatList list;
  DatError error;
  EXPECT_TRUE(database::read_dat_text(text, &list, &error)) << "line " << error.line << ": " << error.reason;
  return list;
}

std::string coco_cart() {
  return testsupport::fixtures_dir() + "/dat/coco_cart.xml";
}

// Checks the totals over the whole list first, then single entries, then the overlap with the
// built-in table. The totals belong to the fixture file, so a changed fixture means counting them
// again.
TEST(DatList, MameListOfTheCartridges) {
  DatList list;
  DatError error;
  ASSERT_TRUE(database::read_dat_file(coco_cart(), &list, &error)) << error.reason;
  EXPECT_EQ(list.format, database::DatFormat::kSoftwareList);
  EXPECT_EQ(list.name, "coco_cart");
  EXPECT_EQ(list.description, "Tandy Radio Shack Color Computer cartridges");
  // An assertion that ends the test, because the first row is indexed further down.
  ASSERT_EQ(list.rows.size(), 112u) << "the cartridge inside the XML comment is not one";
  EXPECT_EQ(list.duplicates, 0u);

  int baddumps = 0;
  int clones = 0;
  std::map<uint64_t, int> sizes;
  std::set<uint32_t> crcs;
  for (const DatRow& r : list.rows) {
    EXPECT_TRUE(r.has_crc && r.has_sha1 && !r.has_md5) << r.software;
    EXPECT_NE(r.status, DatStatus::kNoDump) << r.software;
    baddumps += r.status == DatStatus::kBadDump;
    clones += !r.cloneof.empty();
    ++sizes[r.size];
    crcs.insert(r.crc);
  }
  EXPECT_EQ(baddumps, 9);
  EXPECT_EQ(clones, 14);
  // As many different CRCs as rows: no two cartridges share one, so the set stands for the whole
  // list when the built-in table is looked up in it.
  EXPECT_EQ(crcs.size(), 112u);
  // The counts add up to the 112 rows, so comparing the whole map leaves no room for a row of
  // another size.
  const std::map<uint64_t, int> expected_sizes = {{2048, 6},  {4096, 26},  {8192, 46},  {10240, 1},
                                                  {12288, 1}, {15872, 1},  {16128, 6},  {16368, 1},
                                                  {16384, 15}, {32768, 7}, {65536, 1}, {131072, 1}};
  EXPECT_EQ(sizes, expected_sizes);
  int unusual = 0;
  for (const auto& [size, n] : sizes) {
    // Adds the number of roms of each such size, not the number of sizes: 12288, 15872, 16368,
    // 65536 and 131072 give one each and 16128 gives six, 11 in all.
    if (size != 2048 && size != 4096 && size != 8192 && size != 10240 && size != 16384 && size != 32768) unusual += n;
  }
  EXPECT_EQ(unusual, 11) << "sizes the built-in table refuses";

  // The first entry, field by field, as the file writes it.
  EXPECT_EQ(row_text(list.rows[0]),
            "7cardstd | 7 card stud (1983) (26-3074) (intelligent software).rom | 8192 | f38d8c97 | "
            "5cfcb699ce09840dbb52714c8d91b3d86d3a86c3 | - | 0 |  | 7 Card Stud | 1983 | Tandy");
  // The line is checked on its own, since row_text leaves it out.
  EXPECT_EQ(list.rows[0].line, 55u);
  // Entities decoded, in text and in attributes.
  bool clowns = false;
  for (const DatRow& r : list.rows) {
    if (r.description != "Clowns & Balloons") continue;
    // Without this flag the loop would pass unnoticed if no description came out as the decoded
    // text, for instance if the ampersand stayed an entity.
    clowns = true;
    EXPECT_EQ(r.rom, "clowns & balloons (1982)(26-3087)(steve bjork).rom");
  }
  EXPECT_TRUE(clowns);

  // 64 of the 72 built-in images are in it.
  const database::KnownTable& table = testsupport::built_in_table();
  int in_table = 0;
  // Counted from the table's side and by CRC alone; the sizes of the two rows are not compared.
  for (int i = 0; i < table.size(); ++i) in_table += crcs.count(table.row(i).crc) != 0;
  EXPECT_EQ(in_table, 64);
}

// Any split of the text into pieces gives what the whole text gives.
TEST(DatList, PiecesGiveWhatTheWholeGives) {
  const std::string text = testsupport::read_text(coco_cart());
  const std::vector<std::string> whole = rows_text(read_ok(text));
  // Pieces of one byte cut inside each tag, entity and value longer than a byte, 7 makes cuts that
  // drift across the markup, and 4096 gives long pieces. The last piece is trimmed to what is
  // left, and the loop stops at the first piece the reader refuses.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    database::DatReader reader;
    bool fed = true;
    for (size_t at = 0; at < text.size() && fed; at += piece) fed = reader.feed(text.data() + at, std::min(piece, text.size() - at));
    DatList list;
    DatError error;
    ASSERT_TRUE(fed && reader.finish(&list, &error)) << piece;
    EXPECT_EQ(rows_text(list), whole) << "pieces of " << piece;
  }
}

// One small list holding the variations the reader must accept: an entity declared in the internal
// subset, CRC digits in upper case and fewer than eight, a size in hex, a disk beside the roms,
// machine in place of game, a numeric character reference, and a nodump without a CRC. Other tests
// use it too: as a list without repeats, as one with an internal subset, and as a source of fixdat
// rows. A change here therefore reaches their expectations.
const char kLogiqx[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE datafile [\n"
    "  <!ENTITY rs \"Radio Shack\">\n"
    "]>\n"
    "<datafile>\n"
    "\t<header>\n"
    "\t\t<name>CoCo carts</name>\n"
    "\t\t<description>Cartridges &amp; paks</description>\n"
    "\t</header>\n"
    "\t<game name=\"Bustout\">\n"
    "\t\t<description>Bustout (1980)</description>\n"
    "\t\t<year>1980</year>\n"
    "\t\t<manufacturer>&rs;</manufacturer>\n"
    "\t\t<rom name=\"bustout.rom\" size=\"4096\" crc=\"D2E79C66\" md5=\"00112233445566778899aabbccddeeff\"/>\n"
    "\t\t<rom name=\"bustout-b.rom\" size=\"0x1000\" crc=\"1234\" status=\"baddump\"/>\n"
    "\t\t<disk name=\"not a rom\" sha1=\"0000000000000000000000000000000000000000\"/>\n"
    "\t</game>\n"
    "\t<machine name=\"bustouta\" cloneof=\"Bustout\">\n"
    "\t\t<rom name=\"caf&#xe9; &lt;1&gt;.rom\" size=\"16128\" crc=\"c7ed9d30\" "
    "sha1=\"A9993E364706816ABA3E25717850C26C9CD0D89D\" status=\"verified\"/>\n"
    "\t\t<rom name=\"missing.rom\" size=\"8192\" status=\"nodump\"/>\n"
    "\t</machine>\n"
    "</datafile>\n";

TEST(DatList, LogiqxDatafile) {
  const DatList list = read_ok(kLogiqx);
  EXPECT_EQ(list.format, database::DatFormat::kDatafile);
  EXPECT_EQ(list.name, "CoCo carts");
  EXPECT_EQ(list.description, "Cartridges & paks");
  // Values come out normalised: D2E79C66 in lower case, 0x1000 as 4096, 1234 as 00001234, and
  // &#xe9; as the UTF-8 bytes c3 a9. The disk gives no row. bustouta has no description, year or
  // manufacturer of its own, and those fields stay empty rather than being taken from the game it
  // is a clone of.
  const std::vector<std::string> expected = {
      "Bustout | bustout.rom | 4096 | d2e79c66 | - | 00112233445566778899aabbccddeeff | 0 |  | Bustout (1980) | 1980 | "
      "Radio Shack",
      "Bustout | bustout-b.rom | 4096 | 00001234 | - | - | 1 |  | Bustout (1980) | 1980 | Radio Shack",
      "bustouta | caf\xc3\xa9 <1>.rom | 16128 | c7ed9d30 | a9993e364706816aba3e25717850c26c9cd0d89d | - | 0 | Bustout "
      "|  |  | ",
      "bustouta | missing.rom | 8192 | - | - | - | 2 | Bustout |  |  | ",
  };
  EXPECT_EQ(rows_text(list), expected);
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[2].line, 19u);
}

// A rom in a MAME list without a name but with a loadflag is the next piece
// of the rom before it; elements outside the known paths are passed over.
TEST(DatList, MamePiecesAndOtherElements) {
  const DatList list = read_ok(
      "<softwarelist name=\"x\">\n"
      " <software name=\"big\">\n"
      "  <part name=\"cart\"><dataarea name=\"rom\" size=\"0x8000\">\n"
      "   <rom name=\"big.rom\" size=\"0x4000\" crc=\"11111111\" offset=\"0\"/>\n"
      "   <rom size=\"0x4000\" offset=\"0x4000\" loadflag=\"continue\"/>\n"
      "  </dataarea></part>\n"
      "  <rom name=\"outside a part\" size=\"1\" crc=\"1\"/>\n"
      "  <info name=\"serial\" value=\"26-3000\"/>\n"
      " </software>\n"
      "</softwarelist>\n");
  // One row only: the nameless piece makes none of its own and is not refused for its missing name
  // or CRC, and the rom outside a part is passed over.
  EXPECT_EQ(rows_text(list), std::vector<std::string>{"big | big.rom | 16384 | 11111111 | - | - | 0 |  |  |  | "});
}

// Ten entities of ten of the one before: 3 GB from a few hundred bytes.
// Named where the reader keeps no text of its own (which has its own bound,
// reached first by some versions of the parser, later by others).
std::string lol_bomb(const std::string& where) {
  std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY l0 \"lollollollollollollollollollol\">\n";
  for (int i = 1; i <= 9; ++i) {
    s += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
    s += "\">\n";
  }
  return s + "]>\n" + where + "\n";
}

// One entity of 2 KB named a thousand times where the reader keeps no
// text: each use is small, the whole is 2 MB, which the parser's own
// defaults would still let through.
std::string quadratic_bomb() {
  std::string s = "<!DOCTYPE datafile [<!ENTITY a \"" + std::string(2000, 'a') + "\">]>\n<datafile>\n";
  for (int i = 0; i < 1000; ++i) s += "&a;";
  return s + "</datafile>\n";
}

std::string game(const std::string& rom_attrs) {
  return "<datafile>\n<game name=\"g\">\n<rom " + rom_attrs + "/>\n</game>\n</datafile>\n";
}

// One list that must be refused, with the exact line, counted from 1, and the exact reason. The
// label appears only in failure messages.
struct BrokenCase {
  const char* label;
  std::string text;
  unsigned long line;
  std::string reason;
};

// Shared by two tests: one checks the line and reason given here, the other that reading in pieces
// fails in just the same way. A case added here is covered by both.
std::vector<BrokenCase> broken_cases() {
  return {
      {"empty text", "", 1, "no element found"},
      {"not well-formed: a tag left open", "<datafile>\n<game name=\"a\">\n</datafile>\n", 3, "mismatched tag"},
      {"not well-formed: a bare ampersand", "<datafile>\n<header><name>a & b</name></header></datafile>", 2,
       "not well-formed (invalid token)"},
      {"cut short", "<datafile>\n<game name=\"a\">\n", 3, "no element found"},
      {"no known root", "<?xml version=\"1.0\"?>\n<html><body/></html>\n", 2,
       "not a software list or a datafile (its root is <html>)"},
      {"a software list's element as a datafile's root", "<software name=\"x\"/>", 1,
       "not a software list or a datafile (its root is <software>)"},
      {"a rom without a size", game("name=\"r\" crc=\"12345678\""), 3, "a rom without a size"},
      {"a rom without a CRC", game("name=\"r\" size=\"4096\""), 3, "a rom without a CRC"},
      {"a bad dump still needs its CRC", game("name=\"r\" size=\"4096\" status=\"baddump\""), 3, "a rom without a CRC"},
      {"a rom without a name", game("size=\"4096\" crc=\"12345678\""), 3, "a rom without a name"},
      {"a size with a unit", game("name=\"r\" size=\"16k\" crc=\"12345678\""), 3, "a rom with a bad size \"16k\""},
      {"a negative size", game("name=\"r\" size=\"-1\" crc=\"12345678\""), 3, "a rom with a bad size \"-1\""},
      {"a size past 64 bits", game("name=\"r\" size=\"18446744073709551616\" crc=\"1\""), 3,
       "a rom with a bad size \"18446744073709551616\""},
      {"a bare 0x", game("name=\"r\" size=\"0x\" crc=\"1\""), 3, "a rom with a bad size \"0x\""},
      {"a CRC of nine digits", game("name=\"r\" size=\"1\" crc=\"123456789\""), 3, "a rom with a bad CRC \"123456789\""},
      {"a CRC that is not hex", game("name=\"r\" size=\"1\" crc=\"xyz\""), 3, "a rom with a bad CRC \"xyz\""},
      {"a SHA-1 one digit short", game("name=\"r\" size=\"1\" crc=\"1\" sha1=\"" + std::string(39, 'a') + "\""), 3,
       "a rom with a bad SHA-1 \"" + std::string(39, 'a') + "\""},
      {"a long bad value is shown cut", game("name=\"r\" size=\"1\" crc=\"1\" sha1=\"" + std::string(50, 'g') + "\""), 3,
       "a rom with a bad SHA-1 \"" + std::string(40, 'g') + "...\""},
      {"a long value is cut between characters, not inside one",
       game("name=\"r\" size=\"1\" crc=\"1\" status=\"" + std::string(39, 's') + "\xc3\xa9\xc3\xa9\""), 3,
       "a rom with an unknown status \"" + std::string(39, 's') + "...\""},
      {"an MD5 that is not hex", game("name=\"r\" size=\"1\" crc=\"1\" md5=\"" + std::string(32, 'z') + "\""), 3,
       "a rom with a bad MD5 \"" + std::string(32, 'z') + "\""},
      {"an unknown status", game("name=\"r\" size=\"1\" crc=\"1\" status=\"fine\""), 3,
       "a rom with an unknown status \"fine\""},
      {"a game without a name", "<datafile>\n<game>\n</game>\n</datafile>", 2, "a game without a name"},
      {"a software without a name", "<softwarelist>\n\n<software/>\n</softwarelist>", 3, "a software without a name"},
      {"an entity nobody declares", "<datafile>\n<header><name>&who;</name></header></datafile>", 2,
       "undefined entity"},
      {"an entity left to an external DTD that is not read",
       "<!DOCTYPE datafile SYSTEM \"datafile.dtd\">\n<datafile>\n<header><name>&who;</name></header></datafile>", 3,
       "an entity that is not declared: &who;"},
      {"an external entity", "<!DOCTYPE datafile [<!ENTITY e SYSTEM \"/etc/passwd\">]>\n<datafile>\n&e;</datafile>", 3,
       "an external entity, which is not read"},
      {"an external parameter entity",
       "<!DOCTYPE datafile [<!ENTITY % p SYSTEM \"/etc/passwd\"> %p;]>\n<datafile>\n<header><name>&who;</name></header>"
       "</datafile>",
       3, "an entity that is not declared: &who;"},
      {"a billion laughs", lol_bomb("<datafile>&l9;</datafile>"), 14, "entities expand past the bound"},
      {"a billion laughs in an attribute", lol_bomb("<datafile><game name=\"&l9;\"/></datafile>"), 14,
       "entities expand past the bound"},
      {"one big entity named many times", quadratic_bomb(), 3, "entities expand past the bound"},
      {"a description past the text bound",
       "<datafile>\n<game name=\"g\">\n<description>" + std::string(70000, 'd') + "</description></game></datafile>", 3,
       "a text longer than 65536 bytes"},
      {"a game name past the text bound", "<datafile>\n<game name=\"" + std::string(70000, 'n') + "\"/></datafile>", 2,
       "a name longer than 65536 bytes"},
  };
}

TEST(DatList, BrokenListsGiveTheirLineAndReason) {
  for (const BrokenCase& c : broken_cases()) {
    DatList list;
    // A mark put in beforehand: if a failed reading cleared the list or filled it in part, this
    // name or the empty rows would show it.
    list.name = "untouched";
    DatError error;
    EXPECT_FALSE(database::read_dat_text(c.text, &list, &error)) << c.label;
    EXPECT_EQ(error.line, c.line) << c.label;
    EXPECT_EQ(error.reason, c.reason) << c.label;
    EXPECT_EQ(list.name, "untouched") << c.label << ": the list is left as it was";
    EXPECT_TRUE(list.rows.empty()) << c.label;
  }
}

TEST(DatList, TheRomCountIsBounded) {
  std::string text = "<datafile>\n<game name=\"g\">\n";
  // Runs up to and including the bound, so the text holds exactly one rom too many. Each name is
  // its own number, so none of them is a repeat.
  for (size_t i = 0; i <= database::kDatMaxRoms; ++i) {
    text += "<rom name=\"" + std::to_string(i) + "\" size=\"1\" crc=\"1\"/>\n";
  }
  text += "</game>\n</datafile>\n";
  DatList list;
  DatError error;
  EXPECT_FALSE(database::read_dat_text(text, &list, &error));
  EXPECT_EQ(error.reason, "more than 250000 roms");
  // Rom number i, counted from 0, sits on line i + 3, after the lines of the datafile and the
  // game. The one too many is number kDatMaxRoms, hence this line.
  EXPECT_EQ(error.line, database::kDatMaxRoms + 3);
}

// The bound on bytes holds for a list fed piece by piece too (a file that
// grows while it is read), not only for the size a file shows at its open.
TEST(DatList, TheByteCountIsBounded) {
  database::DatReader reader;
  const std::string head = "<datafile>";
  ASSERT_TRUE(reader.feed(head.data(), head.size()));
  // Blanks inside an open root are well-formed for as long as they last, so nothing but the byte
  // bound can refuse them.
  const std::string blanks(1u << 20, ' ');
  uint64_t fed = head.size();
  bool ok = true;
  // Only accepted pieces are counted. After the 10 bytes of the head, 63 pieces of 1 MiB fit under
  // 67108864; the 64th would bring the total to 67108874 and is refused. The second condition ends
  // the loop should the reader never refuse.
  while (ok && fed <= database::kDatMaxBytes) {
    ok = reader.feed(blanks.data(), blanks.size());
    if (ok) fed += blanks.size();
  }
  EXPECT_FALSE(ok);
  EXPECT_LE(fed, database::kDatMaxBytes);
  DatList list;
  DatError error;
  EXPECT_FALSE(reader.finish(&list, &error));
  EXPECT_EQ(error.line, 0u);
  EXPECT_EQ(error.reason, "larger than 67108864 bytes");
}

TEST(DatList, FilesThatCannotBeRead) {
  testsupport::TempDir dir;
  const std::string huge = dir / "huge.dat";
  testsupport::write_text(huge, "<datafile>");
  // Grown to 1 GiB by setting its length, so the test need not write that many bytes.
  ASSERT_TRUE(testsupport::resize_file(huge, 1ull << 30));
  DatList list;
  DatError error;
  EXPECT_FALSE(database::read_dat_file(huge, &list, &error));
  EXPECT_EQ(error.line, 0u);
  EXPECT_EQ(error.reason, "larger than 67108864 bytes");
  EXPECT_EQ(database::dat_error_line("huge.dat", error), "Cannot use the list huge.dat: larger than 67108864 bytes\n");

  EXPECT_FALSE(database::read_dat_file(dir / "absent.dat", &list, &error));
  EXPECT_EQ(error.line, 0u);
  // rfind with position 0 asks whether the reason starts with this text. What follows in the
  // parentheses is not compared.
  EXPECT_EQ(error.reason.rfind("cannot be read (", 0), 0u) << error.reason;
}

TEST(DatList, TheLinesTheRunShows) {
  // The path appears as it was given, folder included, followed by the line and then the reason.
  EXPECT_EQ(database::dat_error_line("lists/bad.dat", DatError{3, "mismatched tag"}),
            "Cannot use the list lists/bad.dat: line 3: mismatched tag\n");
  // Both halves can carry foreign bytes: the name comes from the disk and the reason quotes the
  // list. The line end in the name shows as \x0a and the escape byte as \x1b, while the message's
  // own line end stays.
  EXPECT_EQ(database::dat_error_line("a\nb.dat", DatError{1, "a rom with a bad CRC \"\x1b[2J\""}),
            "Cannot use the list a\\x0ab.dat: line 1: a rom with a bad CRC \"\\x1b[2J\"\n")
      << "no control byte of a name or a list reaches the console";
}

TEST(DatList, RomsListedAgainAreKeptOnce) {
  const DatList list = read_ok(
      "<datafile>\n"
      "<game name=\"a\"><rom name=\"x.rom\" size=\"1\" crc=\"1\"/><rom name=\"y.rom\" size=\"1\" crc=\"2\"/></game>\n"
      "<game name=\"b\"><rom name=\"x.rom\" size=\"1\" crc=\"1\"/></game>\n"
      "<game name=\"a\"><rom name=\"x.rom\" size=\"9\" crc=\"9\"/></game>\n"
      "<game name=\"c\"><rom name=\"z.rom\" size=\"1\" crc=\"3\"/><rom name=\"z.rom\" size=\"1\" crc=\"3\"/></game>\n"
      "</datafile>\n");
  std::vector<std::string> kept;
  for (const DatRow& r : list.rows) kept.push_back(r.software + "/" + r.rom + "/" + std::to_string(r.crc));
  EXPECT_EQ(kept, (std::vector<std::string>{"a/x.rom/1", "a/y.rom/2", "b/x.rom/1", "c/z.rom/3"}))
      << "the first of each is kept; the same rom name in another game is no repeat";
  EXPECT_EQ(list.duplicates, 2u);
  EXPECT_EQ(list.first_duplicate_line, 4u);
  EXPECT_EQ(database::dat_duplicates_line("my.dat", list),
            "The list my.dat names 2 roms again (the first at line 4); each is kept once\n");
  // Nothing repeated gives an empty text, so there is no line to show.
  EXPECT_EQ(database::dat_duplicates_line("my.dat", read_ok(kLogiqx)), "");
}

// All a reading gave: every row with its line, the list's own fields and
// the repeats, or the error's line and reason.
std::string outcome(bool ok, const DatList& list, const DatError& error) {
  // After a failure only the error counts, and the list is left out of the comparison.
  if (!ok) return "error at " + std::to_string(error.line) + ": " + error.reason;
  std::string s = std::to_string(static_cast<int>(list.format)) + " " + list.name + " | " + list.description + " | " +
                  std::to_string(list.duplicates) + " again from " + std::to_string(list.first_duplicate_line) + "\n";
  // Each row's line is part of the outcome, so a piece read from the middle of the text must still
  // count its lines from the top of the whole.
  for (const DatRow& r : list.rows) s += std::to_string(r.line) + ": " + row_text(r) + "\n";
  return s;
}

// Read by one parser and by 2 to 9 at once: the same outcome every time.
// Returns whether some reading was in fact split.
bool expect_split_reads_the_same(const std::string& text, const std::string& label) {
  DatList list;
  DatError error;
  const bool ok = database::read_dat_text(text, &list, &error);
  // The reading by one parser is the measure: nothing here says whether the text ought to read,
  // only that every number of pieces must agree with it, errors included.
  const std::string one = outcome(ok, list, error);
  bool any = false;
  for (unsigned pieces = 2; pieces <= 9; ++pieces) {
    DatList split_list;
    DatError split_error;
    // Tells whether this reading was in fact divided. The outcome must be the same either way, and
    // a single divided reading is enough for the return value.
    bool split = false;
    const bool split_ok = database::read_dat_text_split(text, pieces, &split_list, &split_error, &split);
    EXPECT_EQ(outcome(split_ok, split_list, split_error), one) << label << ", " << pieces << " pieces";
    any = any || split;
  }
  return any;
}

// Each call numbers its games from g0, so joining two calls gives repeats: games(30) twice repeats
// 30 roms. The CRC is a decimal number read as hex digits, so 1000 stands for 0x1000. Only the
// line end after a game follows the argument; the one inside it is always LF, so other arguments
// give texts with mixed line ends.
std::string games(int n, const std::string& between = "\n") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "<game name=\"g" + std::to_string(i) + "\"><description>G " + std::to_string(i) +
         "</description>\n<rom name=\"r.rom\" size=\"2048\" crc=\"" + std::to_string(1000 + i) + "\"/></game>" +
         between;
  }
  return s;
}

// Pieces read at once give what one parser gives: the lists that read, and
// those that do not with the same line and reason, whatever the place of
// each cut (inside a comment, a CDATA section, a game within a game, past
// the root's end, between CR LF lines).
TEST(DatList, SplitReadingGivesWhatOneParserGives) {
  const std::string head = "<?xml version=\"1.0\"?>\n<datafile>\n";
  // A fixdat made from the whole MAME list, so the writer's own layout is also read in pieces.
  const std::string fixdat = [] {
    std::string out;
    database::write_fixdat("coco_cart.xml", "2027-01-03", read_ok(testsupport::read_text(coco_cart())).rows, &out);
    return out;
  }();
  // These three must really be divided. Otherwise the whole test could pass by comparing one
  // parser with itself.
  EXPECT_TRUE(expect_split_reads_the_same(testsupport::read_text(coco_cart()), "the MAME list"));
  EXPECT_TRUE(expect_split_reads_the_same(fixdat, "a fixdat"));
  EXPECT_TRUE(expect_split_reads_the_same(head + games(40) + "</datafile>\n", "forty games"));
  // Texts in which the start of a game is a misleading place to cut, or in which a piece lacks
  // something it needs from elsewhere: the opening of a comment or CDATA section, an outer game,
  // the encoding, or the games already seen that make a later one a repeat. The UTF-16 text is
  // given with its length, 2 bytes of mark and 11 characters of 2, since its zero bytes would
  // otherwise end it early.
  const struct {
    const char* label;
    std::string text;
  } traps[] = {
      {"an internal subset (never split)", kLogiqx},
      {"CR LF and lone CR lines", head + games(30, "\r\n") + games(30, "\r") + "</datafile>\r\n"},
      {"a byte-order mark", "\xEF\xBB\xBF" + head + games(30) + "</datafile>\n"},
      {"a header after the games", head + games(30) +
                                       "<header><name>late</name><description>d</description></header>\n" + games(30) +
                                       "</datafile>\n"},
      {"games inside a comment", head + games(10) + "<!--\n" + games(30) + "-->\n" + games(10) + "</datafile>\n"},
      {"games inside a CDATA section",
       head + "<game name=\"c\"><description><![CDATA[\n" + games(30) + "]]></description></game>\n" + games(10) +
           "</datafile>\n"},
      {"games inside a game", head + "<game name=\"outer\">\n" + games(30) + "</game>\n" + games(10) + "</datafile>\n"},
      {"games past the root's end", head + games(10) + "</datafile>\n" + games(30)},
      {"the root left open", head + games(30)},
      {"a broken rom late in the list",
       head + games(30) + "<game name=\"bad\"><rom name=\"x\" size=\"1\"/></game>\n" + games(5) + "</datafile>\n"},
      {"repeats across the cuts", head + games(30) + games(30) + "</datafile>\n"},
      {"a software list", "<softwarelist name=\"s\" description=\"d\">\n" + [] {
         std::string s;
         for (int i = 0; i < 30; ++i) {
           s += "<software name=\"s" + std::to_string(i) +
                "\"><part><dataarea><rom name=\"a\" size=\"1\" crc=\"1\"/></dataarea></part></software>\n";
         }
         return s;
       }() + "</softwarelist>\n"},
      {"an external DTD and an undeclared entity late",
       "<!DOCTYPE datafile SYSTEM \"x.dtd\">\n<datafile>\n" + games(30) +
           "<game name=\"&who;\"><rom name=\"x\" size=\"1\" crc=\"1\"/></game>\n</datafile>\n"},
      {"UTF-16", std::string("\xFF\xFE<\0d\0a\0t\0a\0f\0i\0l\0e\0/\0>\0", 24)},
  };
  // The result is dropped on purpose: a reader may decline to divide these texts, and only the
  // equal outcome matters.
  for (const auto& t : traps) (void)expect_split_reads_the_same(t.text, t.label);
  for (const BrokenCase& c : broken_cases()) (void)expect_split_reads_the_same(c.text, c.label);
}

// A list file large enough to be read by several parsers, each reading its
// own piece of the file: what the one parser gives over the same text.
TEST(DatList, SplitReadingOfAFile) {
  testsupport::TempDir dir;
  // The last ten games are g0 to g9 once more, at the far end from their first places. They can be
  // known as repeats only by looking across the pieces, which gives 32000 rows and 10 repeats.
  const std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n" + games(32000) + games(10) + "</datafile>\n";
  // Guards the premise of the test: a list that shrank below 3 MiB might be read whole by one
  // parser, and the comparison would then show nothing.
  ASSERT_GT(text.size(), 3u << 20);
  const std::string path = dir / "big.dat";
  testsupport::write_text(path, text);
  DatList from_file;
  DatError error;
  ASSERT_TRUE(database::read_dat_file(path, &from_file, &error)) << error.reason;
  DatList list;
  ASSERT_TRUE(database::read_dat_text(text, &list, &error));
  EXPECT_EQ(from_file.rows.size(), 32000u);
  EXPECT_EQ(from_file.duplicates, 10u);
  EXPECT_EQ(outcome(true, from_file, error), outcome(true, list, error));
}

// A list's table large enough for its own way of sorting the CRCs, and for
// its rows to be made on several threads, finds every row of a CRC, in row
// order, as a plain search of the rows does, each row made of its own.
TEST(DatList, LargeTableFindsEveryRowOfACrc) {
  DatList list;
  uint32_t seed = 12345;
  for (int i = 0; i < 40000; ++i) {
    // A fixed seed and arithmetic that wraps at 32 bits give the same rows on each run, so a
    // failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    DatRow r;
    r.software = "g" + std::to_string(i);
    r.rom = r.software + ".rom";
    // Sizes go round 2048, 4096 and 8192 by row, so rows with the same CRC differ in size and the
    // lookup by CRC and size has a choice to make.
    r.size = 2048u << (i % 3);
    // Few CRCs, alike in either half, so both passes of the sort matter.
    r.crc = ((seed >> 8) % 7) << 16 | ((seed >> 20) % 5);
    r.has_crc = true;
    list.rows.push_back(r);
  }
  const database::KnownTable table = database::KnownTable::from_dat(list, "big.dat");
  ASSERT_EQ(table.size(), 40000);
  // A sample of 41 rows spread over the table. Since 997 is not a multiple of 3, the sample takes
  // in all three sizes.
  for (int r = 0; r < table.size(); r += 997) {
    const DatRow* d = table.list_row(r);
    EXPECT_EQ(table.name(r), d->software) << "each row's name is its own rom's";
    EXPECT_EQ(table.row(r).crc, d->crc);
  }
  // The rows use upper halves 0 to 6 and lower halves 0 to 4. Going one further in each also asks
  // for CRCs that no row has, for which the search must give nothing.
  for (uint32_t hi = 0; hi < 8; ++hi) {
    for (uint32_t lo = 0; lo < 6; ++lo) {
      const uint32_t crc = hi << 16 | lo;
      std::vector<int> want;
      for (int r = 0; r < table.size(); ++r) {
        if (table.row(r).crc == crc) want.push_back(r);
      }
      std::vector<int> got;
      // Each search resumes one past the last hit, and a negative result ends it. Starting again
      // at r itself would find the same row for ever.
      for (int r = table.find_crc(crc); r >= 0; r = table.find_crc(crc, r + 1)) got.push_back(r);
      EXPECT_EQ(got, want) << crc;
      int first_8k = -1;
      for (int r : want) {
        if (table.row(r).size == 8192) {
          first_8k = r;
          break;
        }
      }
      // Of several rows with the same CRC and size the lowest is expected, and -1 when there is
      // none.
      EXPECT_EQ(table.find(crc, 8192), first_8k) << crc;
    }
  }
}

// The fixdat of rows read from both formats, with names that need escaping,
// reads back to the same rows, one game element per game.
TEST(Fixdat, ReadsBackToItsRows) {
  std::vector<DatRow> rows = read_ok(kLogiqx).rows;
  // A game without a description is written with its name in its place.
  for (DatRow& r : rows) {
    // The rows of bustouta came without one. Filling it in here makes the expected rows match what
    // the fixdat gives back.
    if (r.description.empty()) r.description = r.software;
  }
  DatList mame;
  DatError error;
  ASSERT_TRUE(database::read_dat_file(coco_cart(), &mame, &error));
  rows.insert(rows.end(), mame.rows.begin(), mame.rows.begin() + 3);
  DatRow odd = rows.front();
  // Characters that a plain copy would lose or break: quotes and angle brackets in an attribute, a
  // ]]> in text, and an &amp; that is meant literally and must not come back as a bare ampersand.
  // Tabs and line ends are here because XML turns them into spaces in an attribute, and a bare CR
  // into LF, unless they are written as character references.
  odd.software = "Tom & \"Jerry\" <'s>";
  odd.rom = "tab\there\nline\rend ]]> &amp;.rom";
  odd.description = "a\tb\nc\rd ]]>";
  odd.cloneof = "Bustout";
  rows.push_back(odd);
  rows.push_back(rows.front());  // again, after other games: into the first game
  // Renamed so that it is a further rom of Bustout; under the old name the reader would drop it as
  // a repeat and the count of duplicates below would not be 0.
  rows.back().rom = "second.rom";

  std::string out;
  database::write_fixdat("coco_cart.xml", "2027-01-03", rows, &out);
  const DatList back = read_ok(out);
  EXPECT_EQ(back.format, database::DatFormat::kDatafile);
  EXPECT_EQ(back.name, "fixdat_coco_cart.xml");
  EXPECT_EQ(back.description, "Missing from coco_cart.xml");
  EXPECT_EQ(back.duplicates, 0u);

  // The reader keeps the list's order; the writer groups a game's rows.
  std::vector<std::string> want;
  for (const DatRow& r : rows) want.push_back(row_text(r));
  std::vector<std::string> got = rows_text(back);
  // Compared without regard to order, because Bustout's last row moves up to its game. A multiset
  // rather than a set, so a row lost or written twice still shows.
  std::multiset<std::string> want_set(want.begin(), want.end());
  std::multiset<std::string> got_set(got.begin(), got.end());
  EXPECT_EQ(got_set, want_set);
  // Must hold before the rows are indexed below.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[1], want[1]);
  // Bustout's two first rows come back at 0 and 1, so second.rom, the last row handed in, comes
  // back at 2, ahead of the rows of the other games.
  EXPECT_EQ(got[2], row_text(rows.back())) << "a game's later row joins its game";
  EXPECT_EQ(testsupport::count_of(out, "<game name=\"Bustout\""), 1u);
}

// The bytes of a small fixdat: what other tools read.
TEST(Fixdat, Bytes) {
  // Only some fields are set, to show what becomes of the others: the missing description is
  // written as the game's name, while the missing MD5, publisher and parent leave no attribute or
  // element behind.
  DatRow r;
  r.software = "Bustout";
  r.rom = "Bustout (1981) (26-3056) (Radio Shack) [!].rom";
  r.size = 4096;
  // The leading zero must survive: the file shows all eight digits, 0c7ed9d3.
  r.crc = 0x0c7ed9d3u;
  r.has_crc = true;
  r.has_sha1 = true;
  r.sha1 = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  r.status = DatStatus::kBadDump;
  r.year = "1981";
  std::string out;
  database::write_fixdat("my list", "2027-01-03", {r}, &out);
  // The whole text is compared, tabs, attribute order and line ends included. The one date passed
  // in fills both version and date.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
            "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
            "<datafile>\n"
            "\t<header>\n"
            "\t\t<name>fixdat_my list</name>\n"
            "\t\t<description>Missing from my list</description>\n"
            "\t\t<version>2027-01-03</version>\n"
            "\t\t<date>2027-01-03</date>\n"
            "\t\t<author>TrovCoCo</author>\n"
            "\t</header>\n"
            "\t<game name=\"Bustout\">\n"
            "\t\t<description>Bustout</description>\n"
            "\t\t<year>1981</year>\n"
            "\t\t<rom name=\"Bustout (1981) (26-3056) (Radio Shack) [!].rom\" size=\"4096\" crc=\"0c7ed9d3\" "
            "sha1=\"a9993e364706816aba3e25717850c26c9cd0d89d\" status=\"baddump\"/>\n"
            "\t</game>\n"
            "</datafile>\n");
  std::string empty;
  // With no rows the header and the root are still written, so the result is a complete datafile
  // that reads without an error.
  database::write_fixdat("x", "2027-01-03", {}, &empty);
  DatList back = read_ok(empty);
  EXPECT_TRUE(back.rows.empty()) << "a fixdat of nothing missing is a list of nothing";
}

}  // namespace
