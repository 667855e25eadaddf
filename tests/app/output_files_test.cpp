// Where output files land, and how messages reach the console and the log.
#include <gtest/gtest.h>


#include "app/image_buffer.h"
#include "app/image_buffer_internal.h"
#include "app/message_log.h"
#include "app/options.h"
#include "app/output_files.h"
#include "app/run_state.h"
#include "test_support.h"

namespace {

// Runs each case against folders under root_: start, home and prog. Tests point the start or
// program folder elsewhere to force a fallback or a failure.
class OutputFilesTest : public testsupport::InProcessTest {
 protected:
  void set_opts(bool quiet, bool log_msgs) {
    // Starts from default options, so nothing set by an earlier call carries over.
    app::RunOptions o;
    o.quiet = quiet;
    o.log_msgs = log_msgs;
    app::set_run_options(o);
  }
  // The text goes in as an argument to "%s", so the percent sign in "hello 100%" is not read as a
  // format.
  std::string logged(const char* text) {
    return testsupport::capture_stdout([&] { app::log_message("%s", text); });
  }
};

TEST_F(OutputFilesTest, TextFilesGoToTheStartFolderWithTxt) {
  std::FILE* f = app::open_output_file("CoCoMiss", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "start/CoCoMiss.txt"));
  f = app::open_output_file("notes.txt", "w");  // ".txt" is not added twice
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "start/notes.txt"));
}

TEST_F(OutputFilesTest, StartFolderEndingInSeparatorGetsNoSecondOne) {
  // The folder is given with its trailing slash, and the expected path has just one slash before
  // the file name.
  app::set_start_dir(root_ / "start/");
  EXPECT_EQ(app::output_file_path("CoCoLog"), root_ / "start/CoCoLog.txt");
}

TEST_F(OutputFilesTest, FallsBackToHomeWithANotice) {
  // The start folder does not exist, so the file cannot be created there and home is tried next.
  // The notice must give the full path, extension included.
  app::set_start_dir(root_ / "no-such-folder");
  std::FILE* f = nullptr;
  std::string out = testsupport::capture_stdout([&] { f = app::open_output_file("CoCoHave", "w"); });
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "home/CoCoHave.txt"));
  EXPECT_EQ(out, "Using default log: " + (root_ / "home/CoCoHave.txt") + "\n");
}

TEST_F(OutputFilesTest, ReadingLooksInStartThenHome) {
  // The file exists in home alone, so opening for reading has to miss in start first. The fallback
  // notice appears for reads as well as writes.
  testsupport::write_text(root_ / "home/CoCoHave.txt", "x\n");
  std::FILE* f = nullptr;
  std::string out = testsupport::capture_stdout([&] { f = app::open_output_file("CoCoHave", "r"); });
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_NE(out.find("Using default log"), std::string::npos);
}

TEST_F(OutputFilesTest, DbNamesLiveOnlyInTheProgramFolder) {
  std::FILE* f = app::open_output_file("TrovCoCo.db", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(testsupport::file_exists(root_ / "prog/TrovCoCo.db"));
  // With the program folder gone the open must fail outright. The last two checks make sure home
  // received neither the plain name nor one with ".txt" added.
  app::set_program_dir(root_ / "missing/");
  EXPECT_EQ(app::open_output_file("TrovCoCo.db", "wb"), nullptr);  // no fallback
  EXPECT_FALSE(testsupport::file_exists(root_ / "home/TrovCoCo.db"));
  EXPECT_FALSE(testsupport::file_exists(root_ / "home/TrovCoCo.db.txt"));
}

TEST_F(OutputFilesTest, QuietAndLogMsgsCombinations) {
  struct Row {
    bool quiet, log_msgs;
    bool console, file;
  };
  // Console output follows !quiet and the file follows log_msgs, each independent of the other:
  // the last row is silent on the console yet still logged.
  const Row rows[] = {{false, false, true, false},
                      {true, false, false, false},
                      {false, true, true, true},
                      {true, true, false, true}};
  for (const Row& r : rows) {
    // Each row begins with a reset log and no log file, so the exact comparison below sees that
    // row's text alone.
    app::reset_message_log();
    std::remove((root_ / "start/CoCoMsgs.txt").c_str());
    set_opts(r.quiet, r.log_msgs);
    std::string out = logged("hello 100%\n");
    // Closed before the file is read, so text still held in a stream buffer reaches the disk
    // first.
    app::close_message_log();
    EXPECT_EQ(out == "hello 100%\n", r.console) << r.quiet << r.log_msgs;
    EXPECT_EQ(testsupport::read_text(root_ / "start/CoCoMsgs.txt") == "hello 100%\n", r.file)
        << r.quiet << r.log_msgs;
  }
}

TEST_F(OutputFilesTest, LongMessagesAreWrittenWhole) {
  set_opts(false, false);
  // With the brackets the message is 5002 characters. The closing bracket is the last of them, so
  // a cut anywhere shows up in the comparison.
  std::string big(5000, 'x');
  EXPECT_EQ(testsupport::capture_stdout([&] { app::log_message("[%s]", big.c_str()); }), "[" + big + "]");
}

// The message log's own fallback notice must not start a second opening.
TEST_F(OutputFilesTest, MessageLogFallbackDoesNotRecurse) {
  app::set_start_dir(root_ / "no-such-folder");
  set_opts(false, true);
  std::string out = logged("first\n");
  app::close_message_log();
  // The notice comes once, ahead of the message that caused the log to be opened. It goes to the
  // console only; the file holds just the message.
  EXPECT_EQ(out, "Using default log: " + (root_ / "home/CoCoMsgs.txt") + "\nfirst\n");
  EXPECT_EQ(testsupport::read_text(root_ / "home/CoCoMsgs.txt"), "first\n");
}

TEST(ImageBuffer, GrowsOnlyAtOrAboveTheMarkAndReportsFailure) {
  // This test has no fixture, and the buffer and options are shared by the whole process, so it
  // resets them itself.
  app::reset_image_buffer();
  app::reset_run_options();
  app::ensure_image_buffer(1000);
  ASSERT_TRUE(app::image_buffer_present());
  uint8_t* first = app::image_buffer();
  first[0] = 42;
  // 999 is below the 1000 already held, so pointer, contents and capacity must all stay as they
  // were.
  app::ensure_image_buffer(999);  // smaller: kept
  EXPECT_EQ(app::image_buffer(), first);
  EXPECT_EQ(app::image_buffer()[0], 42);
  EXPECT_EQ(app::image_buffer_capacity(), 1000u);
  ASSERT_TRUE(app::grow_image_buffer_keep(50000));  // keeps the contents
  // The buffer is fetched again rather than read through first, because growing may have moved it.
  EXPECT_EQ(app::image_buffer()[0], 42);

  // The limit lies between the 50000 held and the 200000 asked for, so the next request fails.
  // That failure also drops the old buffer, and growing from there returns false.
  app::set_image_buffer_alloc_limit(100000);
  EXPECT_EQ(testsupport::capture_stdout([] { app::ensure_image_buffer(200000); }),
            "Oops. No memory! Trying to shutdown\n");
  EXPECT_FALSE(app::image_buffer_present());
  EXPECT_FALSE(app::grow_image_buffer_keep(200000));
  // The limit is still 100000 here; 10 fits under it, so an earlier failure does not block later
  // requests.
  app::ensure_image_buffer(10);  // a later request tries again
  EXPECT_TRUE(app::image_buffer_present());
  app::reset_image_buffer();
}

}  // namespace
