// Where output files land, and how messages reach the console and the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

class OutputFilesTest : public testsupport::InProcessTest {
 protected:
  void set_opts(bool quiet, bool log_msgs) {
    core::Settings o;
    o.logging.quiet = quiet;
    o.logging.log_msgs = log_msgs;
    settings_ = testsupport::use_settings(log_, o);
  }
  // The output files of a fresh run in the same places, told nothing yet.
  void fresh_outputs() {
    const core::RunPlaces places = files_.places;
    files_ = core::OutputFiles{};
    files_.places = places;
  }
  std::string logged(const char* text) {
    return testsupport::capture_stdout([&] { core::log_message(log_, "%s", text); });
  }
};

TEST_F(OutputFilesTest, TextFilesGoToTheStartFolderWithTxt) {
  std::FILE* f = core::open_output_file(log_, "CoCoMiss", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "start/CoCoMiss.txt"));
  f = core::open_output_file(log_, "notes.txt", "w");  // ".txt" is not added twice
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "start/notes.txt"));
}

TEST_F(OutputFilesTest, StartFolderEndingInSeparatorGetsNoSecondOne) {
  files_.places.start_dir = root_ / "start/";
  EXPECT_EQ(core::output_file_path(files_, "CoCoLog"), root_ / "start/CoCoLog.txt");
}

TEST_F(OutputFilesTest, FallsBackToHomeWithANotice) {
  files_.places.start_dir = root_ / "no-such-folder";
  std::FILE* f = nullptr;
  std::string out = testsupport::capture_stdout([&] { f = core::open_output_file(log_, "CoCoHave", "w"); });
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "home/CoCoHave.txt"));
  EXPECT_EQ(out, "Using default log: " + (root_ / "home/CoCoHave.txt") + "\n");
}

TEST_F(OutputFilesTest, ReadingLooksInStartThenHome) {
  testsupport::write_text(root_ / "home/CoCoHave.txt", "x\n");
  std::FILE* f = nullptr;
  std::string out = testsupport::capture_stdout([&] { f = core::open_output_file(log_, "CoCoHave", "r"); });
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_NE(out.find("Using default log"), std::string::npos);
}

TEST_F(OutputFilesTest, DbNamesLiveOnlyInTheProgramFolder) {
  std::FILE* f = core::open_output_file(log_, "TrovCoCo.db", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "prog/TrovCoCo.db"));
  files_.places.program_dir = root_ / "missing/";
  EXPECT_EQ(core::open_output_file(log_, "TrovCoCo.db", "wb"), nullptr);  // no fallback
  EXPECT_FALSE(testsupport::file_exists(root_ / "home/TrovCoCo.db"));
  EXPECT_FALSE(testsupport::file_exists(root_ / "home/TrovCoCo.db.txt"));
}

TEST_F(OutputFilesTest, QuietAndLogMsgsCombinations) {
  struct Row {
    bool quiet, log_msgs;
    bool console, file;
  };
  const Row rows[] = {{false, false, true, false},
                      {true, false, false, false},
                      {false, true, true, true},
                      {true, true, false, true}};
  for (const Row& r : rows) {
    log_.close();
    std::remove((root_ / "start/CoCoMsgs.txt").c_str());
    set_opts(r.quiet, r.log_msgs);
    std::string out = logged("hello 100%\n");
    log_.close();
    EXPECT_EQ(out == "hello 100%\n", r.console) << r.quiet << r.log_msgs;
    EXPECT_EQ(testsupport::read_text(root_ / "start/CoCoMsgs.txt") == "hello 100%\n", r.file)
        << r.quiet << r.log_msgs;
  }
}

TEST_F(OutputFilesTest, LongMessagesAreWrittenWhole) {
  set_opts(false, false);
  std::string big(5000, 'x');
  EXPECT_EQ(testsupport::capture_stdout([&] { core::log_message(log_, "[%s]", big.c_str()); }), "[" + big + "]");
}

// The message log's own fallback notice must not start a second opening.
TEST_F(OutputFilesTest, MessageLogFallbackDoesNotRecurse) {
  files_.places.start_dir = root_ / "no-such-folder";
  set_opts(false, true);
  std::string out = logged("first\n");
  log_.close();
  EXPECT_EQ(out, "Using default log: " + (root_ / "home/CoCoMsgs.txt") + "\nfirst\n");
  EXPECT_EQ(testsupport::read_text(root_ / "home/CoCoMsgs.txt"), "first\n");
}

// Control bytes from data never reach the console: a name shows each one as
// \xNN; other text keeps its line ends and shows every other control byte
// escaped. The message log is the console's transcript and gets the same.
TEST_F(OutputFilesTest, ControlBytesAreShownEscaped) {
  const struct {
    std::string name;
    std::string shown;
    const char* label;
  } rows[] = {
      {"esc\x1b[2Jx.rom", "esc\\x1b[2Jx.rom", "an escape sequence"},
      {"line\nbreak.rom", "line\\x0abreak.rom", "a line end inside a name"},
      {std::string("nul\0", 4) + "\x01\x1f\x7f", "nul\\x00\\x01\\x1f\\x7f", "both ends of the range and DEL"},
      {"tab\tcr\r.rom", "tab\\x09cr\\x0d.rom", "tab and carriage return"},
      {"caf\xc3\xa9 \\ 100%s.rom", "caf\xc3\xa9 \\ 100%s.rom", "UTF-8, backslash and % stay"},
  };
  for (const auto& r : rows) EXPECT_EQ(core::shown_name(r.name), r.shown) << r.label;

  set_opts(false, true);
  const std::string out = testsupport::capture_stdout([&] {
    core::log_text(log_, "bell\a and\x1b[31m red\n");
    core::log_message(log_, "File %s stays\n", core::shown_name("a\nb").c_str());
  });
  log_.close();
  const std::string expected = "bell\\x07 and\\x1b[31m red\nFile a\\x0ab stays\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(testsupport::read_text(root_ / "start/CoCoMsgs.txt"), expected);
}

// A file that cannot take its bytes is named once, with the system's reason,
// on standard output and on standard error; what follows the failure is not
// written, and the append is cut back to where it began (a real full disk
// may have taken part of a record), which is told once too.
TEST_F(OutputFilesTest, FailedWritesAreToldOncePerFile) {
  set_opts(false, false);
  testsupport::write_text(root_ / "start/CoCoLog.txt", "old\n");
  std::string out;
  testing::internal::CaptureStderr();
  out = testsupport::capture_stdout([&] {
    for (int i = 0; i < 3; ++i) {
      core::OutputFile f;
      ASSERT_TRUE(core::output_open_append(log_, core::log_name(), &f));
      platform::fault_arm(platform::FaultOp::kWrite, 2, testsupport::kDiskFull);
      core::output_put(&f, "first\n");
      core::output_put(&f, "second\n");
      core::output_put(&f, "third\n");
      EXPECT_FALSE(core::output_close(&f));
    }
  });
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string path = root_ / "start/CoCoLog.txt";
  const std::string lines = "Error writing " + path + ": No space left on device\n" + "Cut " + path +
                            " back to its length before the failed write\n";
  EXPECT_EQ(out, lines);
  EXPECT_EQ(err, lines);
  EXPECT_EQ(testsupport::read_text(path), "old\n");
}

// The message log's own failure is told on the console, and neither loops
// nor opens the log again after the end of the run has closed it.
TEST_F(OutputFilesTest, MessageLogFailureIsToldOnTheConsole) {
  set_opts(false, true);
  testing::internal::CaptureStderr();
  std::string out = testsupport::capture_stdout([&] {
    core::log_message(log_, "one\n");
    platform::fault_arm(platform::FaultOp::kWrite, 1, testsupport::kDiskFull);  // the close
    log_.close();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string path = root_ / "start/CoCoMsgs.txt";
  const std::string lines = "Error writing " + path + ": No space left on device\n" + "Cut " + path +
                            " back to its length before the failed write\n";
  EXPECT_EQ(out, "one\n" + lines);
  EXPECT_EQ(err, lines);
  EXPECT_EQ(testsupport::read_text(path), "");
  core::log_message(log_, "two\n");  // a later message opens the log again
  log_.close();
  EXPECT_EQ(testsupport::read_text(path), "two\n");
}

// A full disk at every write of an append, the close among them: the
// file is its old bytes and all of this append's, or its old bytes alone,
// never old bytes and part of the new ones; a cut is told each time.
TEST_F(OutputFilesTest, AppendIsWholeOrCutBackAtEveryFailedWrite) {
  set_opts(false, false);
  const std::string path = root_ / "start/CoCoDupesL.txt";
  const std::string old = "Old A [2 copies]\n";
  const std::vector<std::string> records = {"Game B [2 copies]\n", "Game C [3 copies]\n", "Game D [2 copies]\n"};
  auto append = [&] {
    core::OutputFile f;
    if (!core::output_open_append(log_, "CoCoDupesL", &f)) return false;
    for (const std::string& r : records) core::output_put(&f, r);
    return core::output_close(&f);
  };
  int nth = 1;
  for (;; ++nth) {
    fresh_outputs();
    testsupport::write_text(path, old);
    platform::reset_faults();
    platform::fault_arm(platform::FaultOp::kWrite, nth, testsupport::kDiskFull);
    testing::internal::CaptureStderr();
    bool whole = true;
    const std::string out = testsupport::capture_stdout([&] { whole = append(); });
    const std::string err = testing::internal::GetCapturedStderr();
    if (whole) break;
    const std::string lines = "Error writing " + path + ": No space left on device\n" + "Cut " + path +
                              " back to its length before the failed write\n";
    EXPECT_EQ(out, lines) << "write " << nth;
    EXPECT_EQ(err, lines) << "write " << nth;
    EXPECT_EQ(testsupport::read_text(path), old) << "write " << nth;
  }
  EXPECT_EQ(nth, static_cast<int>(records.size()) + 2) << "each record and the close were failed";
  EXPECT_EQ(testsupport::read_text(path), old + records[0] + records[1] + records[2]);

  // A cut that fails itself is told with its reason.
  fresh_outputs();
  testsupport::write_text(path, old);
  testing::internal::CaptureStderr();
  const std::string out = testsupport::capture_stdout([&] {
    core::OutputFile f;
    ASSERT_TRUE(core::output_open_append(log_, "CoCoDupesL", &f));
    platform::fault_arm(platform::FaultOp::kWrite, 2, testsupport::kDiskFull);
    for (const std::string& r : records) core::output_put(&f, r);
    platform::fault_arm(platform::FaultOp::kWrite, 2, EIO);  // after the close: the cut
    EXPECT_FALSE(core::output_close(&f));
  });
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testsupport::has(out, "Could not cut " + path + " back to its length before the failed write: " +
                                        platform::error_text(EIO) + "\n"))
      << out;
}

// A stopped run can leave the temporary of a rewrite. The first write of a
// later run removes those in the folders where the outputs live (the have
// state's in the program folder, the reports' in the start folder), each
// with a line, and nothing else: not another name, not a folder, not what a
// link points at. Nothing is ever written through a link at an output's name.
TEST_F(OutputFilesTest, StaleRewriteTemporariesGoAndLinksAreNeverWrittenThrough) {
  set_opts(false, false);
  const std::string start = root_ / "start/";
  const std::string prog = root_ / "prog/";
  for (const char* name : {"CoCoHave.txt.new", "CoCoMiss.txt.new", "CoCoLog.txt.new", "CoCoHave.txt.new2",
                           "game.rom.new", "TrovCoCo.db.new"}) {
    testsupport::write_text(start + name, "stale\n");
  }
  testsupport::make_dirs(start + "CoCoDupesG.txt.new");
  testsupport::write_text(prog + "TrovCoCo.db.new", "stale\n");
  testsupport::write_text(root_ / "outside", "keep\n");
  const bool links = testsupport::make_symlink(root_ / "outside", start + "CoCoScan.txt") &&
                     testsupport::make_symlink(root_ / "outside", start + "CoCoLog.txt");

  core::OutputFile f;
  std::string out = testsupport::capture_stdout([&] {
    ASSERT_TRUE(core::output_open_append(log_, core::scan_listing_name(), &f));
    core::output_put(&f, "line\n");
    EXPECT_TRUE(core::output_close(&f));
  });
  std::string expected = "Removed unfinished report " + start + "CoCoHave.txt.new\n" +
                         "Removed unfinished report " + start + "CoCoMiss.txt.new\n" +
                         "Removed unfinished report " + prog + "TrovCoCo.db.new\n";
  if (links) expected += "Using default log: " + (root_ / "home/CoCoScan.txt") + "\n";
  EXPECT_EQ(out, expected);
  for (const char* name : {"CoCoLog.txt.new", "CoCoHave.txt.new2", "game.rom.new", "TrovCoCo.db.new"}) {
    EXPECT_TRUE(testsupport::file_exists(start + name)) << name << " is not a temporary of this folder";
  }
  EXPECT_TRUE(testsupport::dir_exists(start + "CoCoDupesG.txt.new"));
  EXPECT_FALSE(testsupport::file_exists(prog + "TrovCoCo.db.new"));
  EXPECT_EQ(testsupport::capture_stdout([&] {
              ASSERT_TRUE(core::output_open_rewrite(log_, core::kHaveStateName, &f));
              EXPECT_TRUE(core::output_close(&f));
            }),
            "")
      << "once a run";

  if (links) {
    // Planted after this run's sweep of the folder: the rewrite makes a new
    // file of its own, so it goes elsewhere rather than through the link.
    ASSERT_TRUE(testsupport::make_symlink(root_ / "outside", start + "CoCoMiss.txt.new"));
    testsupport::capture_stdout([&] {
      ASSERT_TRUE(core::output_open_rewrite(log_, core::miss_name(), &f));
      core::output_put(&f, "report\n");
      EXPECT_TRUE(core::output_close(&f));
      ASSERT_TRUE(core::output_open_append(log_, core::log_name(), &f));
      core::output_put(&f, "change\n");
      EXPECT_TRUE(core::output_close(&f));
    });
    EXPECT_EQ(testsupport::read_text(root_ / "outside"), "keep\n");
    EXPECT_EQ(testsupport::read_text(root_ / "home/CoCoScan.txt"), "line\n");
    EXPECT_EQ(testsupport::read_text(root_ / "home/CoCoMiss.txt"), "report\n");
    EXPECT_EQ(testsupport::read_text(root_ / "home/CoCoLog.txt"), "change\n");
  }
}

// A rewrite leaves the old file in place until the new one is whole.
TEST_F(OutputFilesTest, RewriteReplacesOnlyAWholeFile) {
  set_opts(false, false);
  const std::string path = root_ / "start/CoCoMiss.txt";
  testsupport::write_text(path, "old\n");
  core::OutputFile f;
  ASSERT_TRUE(core::output_open_rewrite(log_, core::miss_name(), &f));
  core::output_put(&f, "new\n");
  EXPECT_EQ(testsupport::read_text(path), "old\n") << "not touched while being written";
  EXPECT_TRUE(testsupport::file_exists(path + ".new"));
  EXPECT_TRUE(core::output_close(&f));
  EXPECT_EQ(testsupport::read_text(path), "new\n");
  EXPECT_FALSE(testsupport::file_exists(path + ".new"));

  ASSERT_TRUE(core::output_open_rewrite(log_, core::miss_name(), &f));
  core::output_put(&f, "given up\n");
  core::output_discard(&f);
  EXPECT_EQ(testsupport::read_text(path), "new\n");
  EXPECT_FALSE(testsupport::file_exists(path + ".new"));
}

TEST(ImageBuffer, GrowsOnlyAtOrAboveTheMarkAndReportsFailure) {
  testsupport::RunLog run;
  core::ImageBuffer buffer;
  buffer.ensure(run.log, 1000);
  ASSERT_TRUE(buffer.present());
  uint8_t* first = buffer.data();
  first[0] = 42;
  buffer.ensure(run.log, 999);  // smaller: kept
  EXPECT_EQ(buffer.data(), first);
  EXPECT_EQ(buffer.data()[0], 42);
  EXPECT_EQ(buffer.capacity(), 1000u);
  ASSERT_TRUE(buffer.grow_keep(50000));  // keeps the contents
  EXPECT_EQ(buffer.data()[0], 42);

  buffer.set_alloc_limit(100000);
  EXPECT_EQ(testsupport::capture_stdout([&] { buffer.ensure(run.log, 200000); }),
            "Oops. No memory! Trying to shutdown\n");
  EXPECT_FALSE(buffer.present());
  EXPECT_FALSE(buffer.grow_keep(200000));
  buffer.ensure(run.log, 10);  // a later request tries again
  EXPECT_TRUE(buffer.present());
}

}  // namespace
