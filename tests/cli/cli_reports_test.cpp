// The collection reports and the have-state file through the real binary:
// list runs over images with chosen CRCs, run after run, and the MESS export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::has;
using testsupport::have_state_file;
using testsupport::known_crc;
using testsupport::known_name;
using testsupport::known_names;
using testsupport::Sandbox;

// The heading ends in a blank line, so a test that appends text to it also checks that nothing
// else is printed between the two. The total of 72 is fixed here; names_except walks the same
// number of rows.
std::string have_heading(int n) {
  return "You have " + std::to_string(n) + " of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n";
}

// `known` is the total left after exclusions, so 5 excluded rows give "67 of 67". `extra` lands
// between the closing bracket and the blank line and must bring its own leading space.
std::string miss_heading(int n, int known, const std::string& extra = "") {
  return "You are missing " + std::to_string(n) + " of " + std::to_string(known) +
         " known Radio Shack Color Computer ROMS (0.999.5 BETA)" + extra + "\n\n";
}

// Builds the expected body of the miss report in ascending row order, one name a line, whatever
// order the images were found in. An empty set yields all 72 names.
std::string names_except(const std::set<int>& left_out) {
  std::string s;
  for (int r = 0; r < 72; ++r) {
    if (!left_out.count(r)) s += known_name(r) + "\n";
  }
  return s;
}

// The content is built for the row's CRC and the file name is free, so a match in these tests has
// to come from the bytes and not from the name.
void put_image(const Sandbox& sb, const std::string& name, int row, uint32_t seed = 0) {
  testsupport::write_file(sb.work(name), testsupport::make_image(4096, known_crc(row), seed));
}

// A first list run with three images: rows 70, 1 and 8, found in that order.
testsupport::RunResult first_run_of_three(const Sandbox& sb) {
  put_image(sb, "a.rom", 70);
  put_image(sb, "b.rom", 1);
  put_image(sb, "c.rom", 8);
  return sb.run({"list"});
}

TEST(CliReports, FirstListRunOfThreeImages) {
  Sandbox sb;
  auto r = first_run_of_three(sb);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "Unable to open TrovCoCo.db\n")) << r.out;
  // Both positions are asserted before they are compared. npos is the largest size_t, so a missing
  // have heading would otherwise satisfy the "less than" check.
  size_t miss_at = r.out.find(miss_heading(69, 72));
  size_t have_at = r.out.find(have_heading(3));
  ASSERT_NE(miss_at, std::string::npos) << r.out;
  ASSERT_NE(have_at, std::string::npos) << r.out;
  EXPECT_LT(miss_at, have_at) << "the miss report comes first";
  EXPECT_FALSE(has(r.out, "duplicates")) << r.out;

  // The images were found as 70, 1, 8, yet the report lists rows 1, 8, 70. The report files also
  // start with one space before the heading.
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoHave.txt")), " " + have_heading(3) + known_names({1, 8, 70}));
  EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), have_state_file({1, 8, 70}));
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMiss.txt")), " " + miss_heading(69, 72) + names_except({1, 8, 70}));
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoDupesG.txt")));
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoDupesL.txt")));
  // List mode touches no image, and only the have-state file joins the program.
  for (const char* n : {"a.rom", "b.rom", "c.rom"}) EXPECT_TRUE(testsupport::file_exists(sb.work(n))) << n;
  EXPECT_EQ(testsupport::snapshot_tree(sb.prog_dir()).size(), 2u);
}

TEST(CliReports, SecondRunFindingOneAgain) {
  Sandbox sb;
  ASSERT_EQ(first_run_of_three(sb).exit_code, 0);
  // Only c.rom, row 8, is left to be found. A heading that still says 3 therefore needs rows 1 and
  // 70 remembered from the first run.
  std::remove(sb.work("a.rom").c_str());
  std::remove(sb.work("b.rom").c_str());
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "Found TrovCoCo.db, Ignoring CoCoHave\n")) << r.out;
  EXPECT_TRUE(has(r.out, have_heading(3) + "1 duplicates in total were found (previous + this session)\n")) << r.out;
  // One copy in this run is no duplicate within the session, so the session list and
  // CoCoDupesL.txt stay away. The global report adds the remembered copy to the new one and says
  // 2.
  EXPECT_FALSE(has(r.out, "this session):")) << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoDupesG.txt")), known_name(8) + " [2 copies]\n");
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoDupesL.txt")));
  EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), have_state_file({1, 8, 70})) << "a union, not a count";
}

TEST(CliReports, TwoCopiesInOneRunThenAgain) {
  Sandbox sb;
  put_image(sb, "one.rom", 20, 1);
  put_image(sb, "two.rom", 20, 2);
  // Copies and duplicates are counted differently: 2 copies of row 20 are 1 duplicate, since the
  // first copy is the one you have.
  const std::string session = "Multiple copies of the following were found (this session):\n" + known_name(20) +
                              " [2 copies]\n";
  auto r = sb.run({"list"});
  EXPECT_TRUE(has(r.out, have_heading(1) + session + "1 duplicates in total were found (previous + this session)\n"))
      << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoDupesG.txt")), known_name(20) + " [2 copies]\n");
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoDupesL.txt")), known_name(20) + " [2 copies]\n");

  // The same two again: the global report is replaced (had before, plus two),
  // the session report grows.
  r = sb.run({"list"});
  EXPECT_TRUE(has(r.out, session)) << r.out;
  // The earlier run counts as a single copy, however many it saw: 1 + 2 = 3, not 2 + 2 = 4.
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoDupesG.txt")), known_name(20) + " [3 copies]\n");
  // This file is appended to, so two equal sessions leave two equal lines that are not merged.
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoDupesL.txt")),
            known_name(20) + " [2 copies]\n" + known_name(20) + " [2 copies]\n");
}

TEST(CliReports, RunThatFindsNothing) {
  Sandbox sb;
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, miss_heading(72, 72))) << r.out;
  EXPECT_FALSE(has(r.out, "You have")) << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMiss.txt")), " " + miss_heading(72, 72) + names_except({}));
  // With nothing found, neither file is created, not even an empty one. The miss report is still
  // written, with all 72 names.
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoHave.txt")));
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
}

TEST(CliReports, PatternsMarkedNLeaveTheMissReport) {
  Sandbox sb;
  // (Spinnaker) catches rows 30, 32, 37 and 38; the [h1] Mind-Roll is row 45;
  // the counted pattern shows that only N rows are left out.
  testsupport::write_text(sb.prog("TrovInfo.cfg"),
                          "[CoCo]\n(Spinnaker):Spinnaker;;N\n(EPYX) [h1]:Hacks;;N\nBustout:Bustout\n");
  // No image was put in place, so every row that is not excluded is missing: 72 - 4 - 1 = 67. The
  // same five rows must be absent from the body of CoCoMiss.txt, while the Bustout rows stay in
  // it.
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, miss_heading(67, 67, " (5 excluded)"))) << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMiss.txt")),
            " " + miss_heading(67, 67, " (5 excluded)") + names_except({30, 32, 37, 38, 45}));
}

TEST(CliReports, NodbNeitherReadsNorWritesTheHaveStateFile) {
  Sandbox sb;
  ASSERT_EQ(first_run_of_three(sb).exit_code, 0);
  // Row 40 is new in the next run and would change the file if it were written, so comparing the
  // bytes afterwards shows that it was left alone.
  const Bytes old_db = testsupport::read_file(sb.prog("TrovCoCo.db"));
  put_image(sb, "d.rom", 40);
  auto r = sb.run({"list", "nodb"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "NODB specified, ignoring TrovCoCo.db\n")) << r.out;
  EXPECT_TRUE(has(r.out, have_heading(4) + "NODB specified, TrovCoCo.db was not updated\n")) << r.out;
  EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), old_db);
  // The have list of the first run stood in for the file: its 3 and the new one.
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoHave.txt")), " " + have_heading(4) + known_names({1, 8, 40, 70}));
}

// Splits at each new line and drops it. Blank lines inside the text are kept, but a final new line
// adds no empty entry: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a new line ends at the end of the text. Left at npos, nl + 1 would wrap
    // to 0 and the loop would start over without end.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(CliReports, ExportRunPrintsOnlyTheExport) {
  Sandbox sb;
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "");  // no settings notice either
  auto r = sb.run({"messlists"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = lines_of(r.out);
  // Five heading lines come before the 72 rows, so row r is at lines[5 + r]. The size is asserted
  // because the checks below index the vector directly.
  ASSERT_EQ(lines.size(), 5u + 72u) << r.out;
  EXPECT_EQ(lines[0], "# This MESS CRC file was generated from Brannoc's Trov databases (0.999.5 BETA)");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[coco]");
  // Here the year is a field of its own, taken out of the name. Row 3 shows that a row without a
  // year keeps the empty field, so the number of separators stays the same.
  EXPECT_EQ(lines[5 + 0], "93ddfc53= A Mazing World of Malcom Mortar (26-3160) | 1987 | | ");
  EXPECT_EQ(lines[5 + 3], "2fdf5b58= Art Gallery (26-3061) [!] |  | | ");
  EXPECT_EQ(lines[5 + 8], "d2e79c66= Bustout (26-3056) (Radio Shack) | 1980 | | Known Bad Dump");
  // Counting over the whole output shows that the mark belongs to row 8 alone and is not carried
  // over to the rows after it.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Known Bad Dump") != std::string::npos; }),
            1);
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));

  // With a have-state file and whole names: still nothing but the export.
  testsupport::write_file(sb.prog("TrovCoCo.db"), have_state_file({8}));
  r = sb.run({"messcrcfull"});
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u + 72u) << r.out;
  // Whole names keep "(1980)" and "[b1]" inside the name, and the year field is then blank. The
  // bad dump remark is still given.
  EXPECT_EQ(lines[5 + 8], "d2e79c66= Bustout (1980) (26-3056) (Radio Shack) [b1] |  | | Known Bad Dump");
  EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), have_state_file({8})) << "an export writes no state";
}

}  // namespace
