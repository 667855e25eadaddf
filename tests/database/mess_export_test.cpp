// The MESS CRC export: its header, the year and status rules on built-in and
// made-up names, and the whole-names option.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "database/mess_export.h"
#include "test_support.h"

namespace {

std::vector<std::string> export_lines(bool full_names) {
  testsupport::RunLog run;
  core::Settings o;
  o.mode.mess_export = 1;
  o.reports.mess_full_names = full_names;
  testsupport::use_settings(run.log, o);
  std::string out =
      testsupport::capture_stdout([&] { database::export_mess_crcs(run.log, testsupport::built_in_table(), o); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // getline hides whether the last line was ended, so this looks at the raw text. The closing line
  // end adds no empty line to the vector.
  EXPECT_EQ(out.back(), '\n');
  return lines;
}

TEST(MessExport, HeaderThenOneLinePerKnownImage) {
  std::vector<std::string> lines = export_lines(false);
  // An assert, since the lines are indexed below. Five heading lines come first, so row i of the
  // table is lines[5 + i].
  ASSERT_EQ(lines.size(), 5u + 72u);
  EXPECT_EQ(lines[0], "# This MESS CRC file was generated from Brannoc's Trov databases (0.999.5 BETA)");
  EXPECT_EQ(lines[1], "# Please keep this notice intact if editing this file");
  EXPECT_EQ(lines[2], "# crc= Game Name | Year | Manufacturer | Emulation Status");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[coco]");
  EXPECT_EQ(lines[5 + 0], "93ddfc53= A Mazing World of Malcom Mortar (26-3160) | 1987 | | ");
  EXPECT_EQ(lines[5 + 3], "2fdf5b58= Art Gallery (26-3061) [!] |  | | ") << "no year group: name unchanged";
  // The (1980) group has moved to the year column and the [b1] tag has become the status, while
  // (26-3056) is no year group and stays in the name.
  EXPECT_EQ(lines[5 + 8], "d2e79c66= Bustout (26-3056) (Radio Shack) | 1980 | | Known Bad Dump");
  EXPECT_EQ(lines[5 + 53], "4ef9c448= Popcorn (26-3090) (Radio Shack - Kestrane) [o1] | 1981 | | ")
      << "an overdump is no bad dump";
  int bad = 0;
  for (size_t i = 5; i < lines.size(); ++i) {
    // Ten characters are the eight hex digits of the CRC and the "= " after them.
    EXPECT_EQ(lines[i].substr(0, 10), testsupport::hex8(testsupport::known_crc(static_cast<int>(i - 5))) + "= ")
        << "table order";
    if (lines[i].find("| Known Bad Dump") != std::string::npos) ++bad;
  }
  EXPECT_EQ(bad, 1);
}

TEST(MessExport, WholeNamesKeepYearAndTag) {
  std::vector<std::string> lines = export_lines(true);
  ASSERT_EQ(lines.size(), 5u + 72u);
  // Whole names leave the year column empty, but the [b1] tag is still read for the status.
  EXPECT_EQ(lines[5 + 8], "d2e79c66= Bustout (1980) (26-3056) (Radio Shack) [b1] |  | | Known Bad Dump");
  EXPECT_EQ(lines[5 + 0], "93ddfc53= A Mazing World of Malcom Mortar (1987) (26-3160) |  | | ");
}

struct LineCase {
  const char* label;
  const char* entry;
  bool full_names;
  // Includes the line end, which format_mess_line adds itself.
  const char* line;
};

TEST(MessExport, NameRules) {
  // A removed year group takes the blank before it along, or the one after it at the start of the
  // name. "Game (1982) <note>" loses " (1982)" and everything from "<", which leaves "Game " and
  // so two blanks before the bar. A name removed whole also leaves two. Groups of the 1900s are
  // looked for first, and only one group is taken out, so "A (1990) B (1991)" keeps (1991).
  const LineCase cases[] = {
      {"a seven-character year group", "00000001 Game (1983-84) (26-1)", false, "00000001= Game (26-1) | 1983-84 | | \n"},
      {"a later year is found after 1900s fail", "00000002 Game (2001) x", false, "00000002= Game x | 2001 | | \n"},
      {"a group at the start takes the blank after it", "00000003 (1984) Game", false,
       "00000003= Game | 1984 | | \n"},
      {"a group that is the whole name", "00000004 (1984)", false, "00000004=  | 1984 | | \n"},
      {"a group without a closing parenthesis stays", "00000005 Game (19xx", false,
       "00000005= Game (19xx |  | | \n"},
      {"a group with no blank before it is taken alone", "00000006 Game(1985) x", false,
       "00000006= Game x | 1985 | | \n"},
      {"the name is cut at <", "00000007 Game (1982) <note>", false, "00000007= Game  | 1982 | | \n"},
      {"a status in braces cuts the name", "00000008 Game (1982) {Imperfect}", false,
       "00000008= Game  | 1982 | | Imperfect\n"},
      {"a bad-dump tag at the very end", "00000009 Game [b2]", false, "00000009= Game |  | | Known Bad Dump\n"},
      {"a bad-dump tag without its bracket", "0000000a Game [b", false, "0000000a= Game |  | | Known Bad Dump\n"},
      {"the first (19 group wins over a later one", "0000000b A (1990) B (1991)", false,
       "0000000b= A B (1991) | 1990 | | \n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(database::format_mess_line(c.entry, c.full_names), c.line) << c.label;
  }
}

}  // namespace
