// The collection reports written in-process from set counters: exact file
// bytes, console texts, the duplicate reports, the exclusions, and that the
// have-state file is never lost or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"
#include "config/info_config.h"
#include "database/have_state.h"
#include "database/known_roms.h"
#include "database/reports.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::have_state_file;
using testsupport::known_name;
using testsupport::known_names;

const std::string kHave3 = "You have 3 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n";

class Reports : public testsupport::InProcessTest {
 protected:
  void set_nodb() {
    core::Settings o;
    o.reports.nodb = true;
    settings_ = testsupport::use_settings(log_, o);
  }
  void copies(int row, int n) {
    for (int i = 0; i < n; ++i) table_.count_copy(row);
  }
  // Both reports, as the driver writes them; returns the console text.
  std::string write_reports() {
    return testsupport::capture_stdout([this] {
      database::write_miss_report(log_, table_, info_);
      database::write_have_report(log_, table_, settings_);
    });
  }
  std::string start() const { return root_.start(); }
  std::string in_start(const std::string& name) const { return root_ / ("start/" + name); }
  std::string db() const { return root_ / "prog/TrovCoCo.db"; }
  std::string db_temp() const { return root_ / "prog/TrovCoCo.db.new"; }
};

TEST_F(Reports, FirstRunWithThreeImages) {
  copies(70, 1);
  copies(1, 1);
  copies(8, 1);
  std::string out = write_reports();
  EXPECT_EQ(out, "You are missing 69 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" + kHave3);
  EXPECT_EQ(testsupport::read_text(in_start("CoCoHave.txt")), " " + kHave3 + known_names({1, 8, 70}));
  EXPECT_EQ(testsupport::read_file(db()), have_state_file({1, 8, 70}));
  std::string miss = testsupport::read_text(in_start("CoCoMiss.txt"));
  std::vector<int> missing;
  for (int r = 0; r < table_.size(); ++r) {
    if (r != 1 && r != 8 && r != 70) missing.push_back(r);
  }
  EXPECT_EQ(miss, " You are missing 69 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" +
                      known_names(missing));
  EXPECT_FALSE(testsupport::file_exists(in_start("CoCoDupesG.txt")));
  EXPECT_FALSE(testsupport::file_exists(in_start("CoCoDupesL.txt")));
  EXPECT_FALSE(testsupport::file_exists(db_temp()));
}

TEST_F(Reports, DuplicatesOverRunsAndWithinTheRun) {
  testsupport::write_text(in_start("CoCoDupesL.txt"), "older line\n");
  table_.mark_had(4);   // had before, found again once: a duplicate over runs only
  copies(4, 1);
  copies(20, 2);           // two copies in this run
  table_.mark_had(30);  // had before, not found again
  std::string out = write_reports();
  const std::string session = "Multiple copies of the following were found (this session):\n" + known_name(20) +
                              " [2 copies]\n";
  EXPECT_NE(out.find(kHave3 + session + "2 duplicates in total were found (previous + this session)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(testsupport::read_text(in_start("CoCoDupesG.txt")),
            known_name(4) + " [2 copies]\n" + known_name(20) + " [2 copies]\n");
  EXPECT_EQ(testsupport::read_text(in_start("CoCoDupesL.txt")), "older line\n" + known_name(20) + " [2 copies]\n");
}

TEST_F(Reports, CountsAboveOneHundredTwentySevenAreShownInFull) {
  copies(9, 200);
  std::string out = write_reports();
  EXPECT_NE(out.find(known_name(9) + " [200 copies]\n"), std::string::npos) << out;
  EXPECT_EQ(testsupport::read_text(in_start("CoCoDupesG.txt")), known_name(9) + " [200 copies]\n");
  EXPECT_EQ(testsupport::read_file(db()), have_state_file({9}));
}

TEST_F(Reports, NothingHadWritesOnlyTheMissReport) {
  testsupport::write_text(in_start("CoCoHave.txt"), "old have\n");
  testsupport::write_text(in_start("CoCoDupesG.txt"), "old dupes\n");
  testsupport::write_file(db(), have_state_file({3}));
  std::string out = write_reports();
  EXPECT_EQ(out, "You are missing 72 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n");
  EXPECT_EQ(testsupport::read_text(in_start("CoCoHave.txt")), "old have\n");
  EXPECT_EQ(testsupport::read_text(in_start("CoCoDupesG.txt")), "old dupes\n");
  EXPECT_EQ(testsupport::read_file(db()), have_state_file({3}));
  std::string miss = testsupport::read_text(in_start("CoCoMiss.txt"));
  EXPECT_EQ(std::count(miss.begin(), miss.end(), '\n'), 74);  // heading, empty line, 72 names
}

TEST_F(Reports, OlderGlobalDupesStayWhenThereAreNone) {
  testsupport::write_text(in_start("CoCoDupesG.txt"), "old dupes\n");
  copies(2, 1);
  (void)write_reports();
  EXPECT_EQ(testsupport::read_text(in_start("CoCoDupesG.txt")), "old dupes\n");
}

TEST_F(Reports, NodbLeavesTheHaveStateFileAlone) {
  set_nodb();
  testsupport::write_file(db(), have_state_file({3}));
  copies(2, 1);
  std::string out = write_reports();
  EXPECT_NE(out.find("You have 1 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n"
                     "NODB specified, TrovCoCo.db was not updated\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(testsupport::read_file(db()), have_state_file({3}));
  EXPECT_EQ(testsupport::read_text(in_start("CoCoHave.txt")),
            " You have 1 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" + known_names({2}));
}

TEST_F(Reports, ExcludedPatternsLeaveTheMissReport) {
  config::InfoConfig cfg;
  cfg.extension_list = ".rom.ccc";
  config::PatternEntry spinnaker;  // 4 names, kept out of the count
  spinnaker.pattern = "(Spinnaker)";
  spinnaker.folder = "Spinnaker/";
  spinnaker.count_missing = false;
  config::PatternEntry counted;  // row 0, still counted
  counted.pattern = "A Mazing";
  counted.folder = "A/";
  config::PatternEntry mind_roll;  // 2 names, kept out
  mind_roll.pattern = "Mind-Roll";
  mind_roll.folder = "M/";
  mind_roll.count_missing = false;
  cfg.patterns = {spinnaker, counted, mind_roll};
  info_ = cfg;
  copies(44, 1);  // an excluded image that is had is simply had
  std::string out = write_reports();
  EXPECT_EQ(out.find("You are missing 66 of 67 known Radio Shack Color Computer ROMS (0.999.5 BETA) (5 excluded)\n\n"),
            0u)
      << out;
  std::string miss = testsupport::read_text(in_start("CoCoMiss.txt"));
  EXPECT_EQ(miss.find("(Spinnaker)"), std::string::npos);
  EXPECT_EQ(miss.find(known_name(45)), std::string::npos);
  EXPECT_NE(miss.find(known_name(0)), std::string::npos);
  EXPECT_EQ(std::count(miss.begin(), miss.end(), '\n'), 2 + 66);
}

// The old have-state file survives every way the new one can fail.
struct SafetyCase {
  const char* label;
  platform::FaultOp op;
  int nth;  // the opens for writing, and the moves into place, are CoCoMiss,
            // CoCoHave, then the new file
};

TEST_F(Reports, OldHaveStateFileSurvivesFailures) {
  const SafetyCase cases[] = {
      {"the new file cannot be opened", platform::FaultOp::kOpenWrite, 3},
      {"the new file cannot be moved over the old one", platform::FaultOp::kMove, 3},
  };
  for (const SafetyCase& c : cases) {
    table_ = database::KnownTable::built_in();
    table_.mark_had(3);  // as loaded from the old file
    testsupport::write_file(db(), have_state_file({3}));
    (void)platform::remove_file(in_start("CoCoHave.txt"));
    copies(5, 1);
    platform::reset_faults();
    platform::fault_arm(c.op, c.nth, platform::kErrAccessDenied);
    (void)write_reports();
    platform::reset_faults();
    EXPECT_EQ(testsupport::read_file(db()), have_state_file({3})) << c.label;
    EXPECT_FALSE(testsupport::file_exists(db_temp())) << c.label;
    EXPECT_EQ(testsupport::read_text(in_start("CoCoHave.txt")),
              " You have 2 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" + known_names({3, 5}))
        << c.label;
  }
}

TEST_F(Reports, NoHaveReportMeansNoNewHaveStateFile) {
  files_.places.start_dir = root_ / "no-such-folder";
  testsupport::set_env(testsupport::home_var(), (root_ / "no-such-home").c_str());
  testsupport::write_file(db(), have_state_file({3}));
  copies(5, 1);
  std::string out = write_reports();
  const std::string gone = ": No such file or directory\n";
  EXPECT_EQ(out, "Error writing " + (root_ / "no-such-folder/CoCoMiss.txt") + gone +
                     "You are missing 71 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" +
                     "Error writing " + (root_ / "no-such-folder/CoCoHave.txt") + gone);
  EXPECT_EQ(testsupport::read_file(db()), have_state_file({3}));
  EXPECT_FALSE(testsupport::file_exists(db_temp()));
}

// A full disk at any write of the reports: every rewritten file is either
// its old bytes or the whole new text, never cut short; the appended
// session report has all of this run's lines or, cut back and told, none;
// the have state is new only when the have report is; no temporary file
// stays; and every file that did not get its new bytes is named once on
// standard output and once on standard error.
TEST_F(Reports, FullDiskAtEveryWriteKeepsEachFileOldOrWhole) {
  const std::vector<std::string> rewritten = {"CoCoMiss.txt", "CoCoHave.txt", "CoCoDupesG.txt"};
  const std::string old_session = "old session line\n";
  auto prepare = [&] {
    // A fresh run's log and outputs, as the run before left nothing behind.
    log_.close();
    files_ = core::OutputFiles{};
    log_.start(core::Settings::Logging{});
    table_ = database::KnownTable::built_in();
    files_.places.start_dir = start();
    files_.places.program_dir = root_.prog() + platform::kSep;
    for (const std::string& name : rewritten) testsupport::write_text(in_start(name), "old " + name + "\n");
    testsupport::write_text(in_start("CoCoDupesL.txt"), old_session);
    testsupport::write_file(db(), have_state_file({3}));
    table_.mark_had(3);  // as loaded from the old have state
    copies(3, 1);           // found again: a duplicate over all runs
    copies(5, 2);           // two copies in this run
  };
  auto run = [&](std::string* out, std::string* err) {
    testing::internal::CaptureStderr();
    *out = write_reports();
    *err = testing::internal::GetCapturedStderr();
  };

  prepare();
  std::string out, err;
  run(&out, &err);
  ASSERT_EQ(err, "");
  std::map<std::string, std::string> fresh;
  for (const std::string& name : rewritten) fresh[name] = testsupport::read_text(in_start(name));
  const std::string fresh_session = testsupport::read_text(in_start("CoCoDupesL.txt"));  // old + this run's
  ASSERT_GT(fresh_session.size(), old_session.size());
  const Bytes fresh_db = testsupport::read_file(db());
  ASSERT_EQ(fresh_db, have_state_file({3, 5}));

  int nth = 1;
  for (;; ++nth) {
    prepare();
    platform::fault_arm(platform::FaultOp::kWrite, nth, testsupport::kDiskFull);
    run(&out, &err);
    platform::reset_faults();
    if (err.empty()) break;  // past the last write: nothing failed
    const std::string at = " (write " + std::to_string(nth) + ")";
    auto told = [&](const std::string& path) {
      const std::string line = "Error writing " + path + ": ";
      EXPECT_EQ(testsupport::count_of(out, line), 1u) << path << at << "\n" << out;
      EXPECT_EQ(testsupport::count_of(err, line), 1u) << path << at << "\n" << err;
    };
    EXPECT_EQ(testsupport::count_of(out, "Error writing "), testsupport::count_of(err, "Error writing ")) << at;
    EXPECT_EQ(testsupport::count_of(err, "Error writing "), 1u + (testsupport::has(err, "CoCoHave.txt") ? 1 : 0))
        << "one failure, and the have state kept with it" << at << "\n" << err;
    for (const std::string& name : rewritten) {
      const std::string now = testsupport::read_text(in_start(name));
      EXPECT_TRUE(now == fresh[name] || now == "old " + name + "\n") << name << " cut short" << at;
      if (now != fresh[name]) told(in_start(name));
      EXPECT_FALSE(testsupport::file_exists(in_start(name) + ".new")) << at;
    }
    const std::string session = testsupport::read_text(in_start("CoCoDupesL.txt"));
    EXPECT_TRUE(session == fresh_session || session == old_session) << "cut short" << at;
    if (session != fresh_session) {
      told(in_start("CoCoDupesL.txt"));
      const std::string cut = "Cut " + in_start("CoCoDupesL.txt") + " back to its length before the failed write\n";
      EXPECT_EQ(testsupport::count_of(out, cut), 1u) << at;
      EXPECT_EQ(testsupport::count_of(err, cut), 1u) << at;
    }
    const Bytes now_db = testsupport::read_file(db());
    EXPECT_TRUE(now_db == fresh_db || now_db == have_state_file({3})) << at;
    if (now_db != fresh_db) told(db());
    if (testsupport::read_text(in_start("CoCoHave.txt")) != fresh["CoCoHave.txt"]) {
      EXPECT_EQ(now_db, have_state_file({3})) << "a have state that no have report shows" << at;
    }
    EXPECT_FALSE(testsupport::file_exists(db_temp())) << at;
    // The console's counts are the same, whatever could not be written.
    EXPECT_TRUE(testsupport::has(out, "You have 2 of 72 known")) << at;
    EXPECT_TRUE(testsupport::has(out, "2 duplicates in total were found")) << at;
  }
  // Every write of every file was failed once: the header, the heading,
  // each line and each close of the four reports and the have state.
  EXPECT_GT(nth, 20);
}

TEST_F(Reports, HaveStateWriterHeaderAndCommit) {
  database::HaveStateWriter w;
  ASSERT_TRUE(database::have_state_begin(log_, &w));
  database::have_state_add(&w, 0x01020304u);
  EXPECT_TRUE(database::have_state_finish(&w, true));
  EXPECT_EQ(testsupport::read_file(db()), (Bytes{'T', 'R', 'O', 'V', 0, 0, 0, 0x18, 1, 2, 3, 4}));
  ASSERT_TRUE(database::have_state_begin(log_, &w));
  EXPECT_FALSE(database::have_state_finish(&w, false)) << "a discarded file replaces nothing";
  EXPECT_EQ(testsupport::read_file(db()).size(), 12u);
  EXPECT_FALSE(testsupport::file_exists(db_temp()));
}

}  // namespace
