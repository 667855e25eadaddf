// Reading the have state: the binary file's header and CRC groups, the have
// list's line rules and its one-way search, and which of the two is used.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/options.h"
#include "database/have_state.h"
#include "database/known_roms.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::have_state_file;
using testsupport::known_crc;
using testsupport::known_name;
using testsupport::known_names;

// Turns the counters into a set of row indexes, so a case can name the rows it expects without
// giving counts. A count other than 0 or 1 fails here, which catches a row that was added up
// rather than marked: the set alone looks the same for 1 and 2.
std::set<int> had_rows(const database::KnownTable& table) {
  std::set<int> rows;
  for (int i = 0; i < table.size(); ++i) {
    int n = table.row(i).have_count;
    if (n != 0) rows.insert(i);
    EXPECT_EQ(n == 0 || n == 1, true) << "row " << i << " has count " << n;
  }
  return rows;
}

// Appends the high byte first, as the CRC groups are stored: 0x12345678 becomes 12 34 56 78. The
// shift has to be signed, since the loop ends when it drops from 0 to -8.
void put_be32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

Bytes with_tail(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

struct StateCase {
  const char* label;
  Bytes bytes;
  bool accepted;
  std::set<int> had;
};

TEST(HaveStateBytes, HeaderAndCrcGroups) {
  // Has to hold a CRC that no built-in row carries; otherwise the case that passes over it would
  // mark one more row.
  Bytes unknown;
  put_be32(&unknown, 0x12345678u);
  Bytes row7;
  put_be32(&row7, known_crc(7));
  // In the unknown-CRC case the second file is joined on with its own header. Those eight bytes
  // read as two more unknown groups, so three groups are passed over between rows 30 and 1. The
  // files refused for their magic or system number carry row 7 after the header, so a reader that
  // went on regardless would show it.
  const StateCase cases[] = {
      {"header alone means nothing is had", have_state_file({}), true, {}},
      {"CRCs in table order", have_state_file({0, 40, 71}), true, {0, 40, 71}},
      {"out-of-order CRCs are all found", have_state_file({5, 2}), true, {2, 5}},
      {"a CRC listed twice still counts once", have_state_file({9, 9}), true, {9}},
      {"an unknown CRC is passed over", with_tail(with_tail(have_state_file({30}), unknown), have_state_file({1})), true,
       {1, 30}},
      {"a trailing partial group is ignored", with_tail(have_state_file({4}), Bytes(row7.begin(), row7.begin() + 3)),
       true, {4}},
      {"lower-case magic is refused", with_tail({'t', 'r', 'o', 'v', 0, 0, 0, 24}, row7), false, {}},
      {"mixed-case magic is refused", with_tail({'T', 'r', 'o', 'V', 0, 0, 0, 24}, row7), false, {}},
      {"another system number is refused", with_tail({'T', 'R', 'O', 'V', 0, 0, 0, 25}, row7), false, {}},
      {"only the low byte of the system number is compared",
       with_tail({'T', 'R', 'O', 'V', 1, 2, 3, 24}, row7), true, {7}},
      {"a header cut short is refused", {'T', 'R', 'O', 'V', 0, 0}, false, {}},
      {"an empty file is refused", {}, false, {}},
  };
  for (const StateCase& c : cases) {
    // Marks stay in a table, so a table shared between cases would carry rows over into the next
    // one.
    database::KnownTable table = database::KnownTable::built_in();
    bool got = database::apply_have_state_bytes(table, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(got, c.accepted) << c.label;
    EXPECT_EQ(had_rows(table), c.had) << c.label;
  }
}

struct ListCase {
  const char* label;
  std::string text;
  std::set<int> had;
};

TEST(HaveListText, LineRulesAndOneWaySearch) {
  // The heading starts with a blank, so it is skipped by the same rule as an indented name, and
  // the empty line after it is too short to count.
  const std::string heading = " You have 3 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n";
  // The search position moves only on a match. With rows 10, 3, 20 it stands at row 10 when name 3
  // comes, finds nothing from there on and stays, so 20 is still found. With 12, 12, 13 row 12
  // matches again and its count stays 1. The 199 x's put name 15 exactly where a reader taking 199
  // characters at a time would start its next piece.
  const ListCase cases[] = {
      {"a have report read back", heading + known_names({1, 8, 70}), {1, 8, 70}},
      {"a name with a leading blank is skipped, not trimmed", " " + known_name(3) + "\n" + known_names({5}), {5}},
      {"an earlier row after a later match is not found", known_names({10, 3, 20}), {10, 20}},
      {"the search goes on from the previous match, not past it", known_names({12, 12, 13}), {12, 13}},
      {"lines shorter than 3 characters change nothing", "A\n\nab\n" + known_names({2}) + "x\n" + known_names({6}), {2, 6}},
      {"names compare case-sensitively", "androne (1983) (26-3096) [!]\n" + known_names({4}), {4}},
      {"a trailing blank is part of the line", known_name(1) + " \n" + known_names({4}), {4}},
      {"a first byte of 0x80 or above is skipped", "\xC3" + known_name(1).substr(1) + "\n" + known_names({4}), {4}},
      {"a control character first is skipped", "\t" + known_name(1) + "\n", {}},
      {"the last line needs no line end", known_names({0}) + known_name(71), {0, 71}},
      {"CR LF line ends read the same", known_name(1) + "\r\n" + known_name(2) + "\r\n", {1, 2}},
      {"the tail of an overlong line is not a name of its own",
       std::string(199, 'x') + known_name(15) + "\n" + known_names({16}), {16}},
      {"an empty list marks nothing", "", {}},
  };
  for (const ListCase& c : cases) {
    database::KnownTable table = database::KnownTable::built_in();
    database::apply_have_list_text(table, c.text);
    EXPECT_EQ(had_rows(table), c.had) << c.label;
  }
}

// load_known_state with real files in a program folder and a start folder.
class LoadKnownState : public testsupport::InProcessTest {
 protected:
  // Starts from default settings and changes two of them, so a second call keeps nothing from the
  // first. Has to come before load(), which passes settings_ on.
  void set_opts(bool nodb, int mess_export) {
    core::Settings o;
    o.reports.nodb = nodb;
    o.mode.mess_export = mess_export;
    settings_ = testsupport::use_settings(log_, o);
  }
  // Runs load_known_state and returns what it showed.
  std::string load() {
    return testsupport::capture_stdout([this] { database::load_known_state(log_, table_, settings_); });
  }
  std::string db() const { return root_ / "prog/TrovCoCo.db"; }
  std::string have_list() const { return root_ / "start/CoCoHave.txt"; }
};

TEST_F(LoadKnownState, NoFilesAtAll) {
  EXPECT_EQ(load(), "Unable to open TrovCoCo.db\n");
  EXPECT_TRUE(had_rows(table_).empty());
}

TEST_F(LoadKnownState, BothFilesPresentTheHaveListIsNotRead) {
  // The two files name different rows, so the resulting set shows which one was read.
  testsupport::write_file(db(), have_state_file({2, 5}));
  testsupport::write_text(have_list(), known_names({3}));
  EXPECT_EQ(load(), "Found TrovCoCo.db, Ignoring CoCoHave\n");
  EXPECT_EQ(had_rows(table_), (std::set<int>{2, 5}));
}

TEST_F(LoadKnownState, RefusedFileFallsBackToTheHaveListSilently) {
  // Row 2 follows the refused header, so it would turn up in the set if the file's groups were
  // used.
  testsupport::write_file(db(), with_tail({'t', 'r', 'o', 'v', 0, 0, 0, 24}, have_state_file({2})));
  testsupport::write_text(have_list(), known_names({3}));
  EXPECT_EQ(load(), "");
  EXPECT_EQ(had_rows(table_), (std::set<int>{3}));
}

TEST_F(LoadKnownState, NodbIgnoresTheFileAndReadsTheHaveList) {
  set_opts(true, 0);
  testsupport::write_file(db(), have_state_file({2}));
  testsupport::write_text(have_list(), known_names({3}));
  EXPECT_EQ(load(), "NODB specified, ignoring TrovCoCo.db\n");
  EXPECT_EQ(had_rows(table_), (std::set<int>{3}));
}

TEST_F(LoadKnownState, HaveListInTheFallbackFolderIsUsedWithANotice) {
  testsupport::write_text(root_ / "home/CoCoHave.txt", known_names({3}));
  EXPECT_EQ(load(), "Unable to open TrovCoCo.db\nUsing default log: " + (root_ / "home/CoCoHave.txt") + "\n");
  EXPECT_EQ(had_rows(table_), (std::set<int>{3}));
}

TEST_F(LoadKnownState, ExportRunsShowNoHaveStateNotices) {
  set_opts(false, 1);
  EXPECT_EQ(load(), "") << "no file";
  testsupport::write_file(db(), have_state_file({2}));
  EXPECT_EQ(load(), "") << "file found";
  EXPECT_EQ(had_rows(table_), (std::set<int>{2}));
  // The export is a file the user redirects: no fallback notice may land in it.
  ASSERT_EQ(platform::remove_file(db()).code(), platform::kOk);
  // table_ is not reset between loads and row 2 is still marked from the one before, so only the
  // output is compared here.
  testsupport::write_text(root_ / "home/CoCoHave.txt", known_names({3}));
  EXPECT_EQ(load(), "") << "have list only in the fallback folder";
}

TEST_F(LoadKnownState, UnreadableFileCountsAsMissing) {
  testsupport::write_file(db(), have_state_file({2}));
  testsupport::write_text(have_list(), known_names({3}));
  // Armed after both files are written, so that it strikes the opening of the database inside
  // load(). The have list still opens afterwards, which is why row 3 is had.
  platform::fault_arm(platform::FaultOp::kOpenRead, 1, platform::kErrAccessDenied);
  EXPECT_EQ(load(), "Unable to open TrovCoCo.db\n");
  EXPECT_EQ(had_rows(table_), (std::set<int>{3}));
}

}  // namespace
