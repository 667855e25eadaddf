// Faults a real disk can throw at a run: folders that cannot be written or
// entered, unreadable files, full file systems. The run goes on, says what
// the messages say, and loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/image_buffer.h"
#include "core/options.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "scan/found_image.h"
#include "scan/walker.h"
#include "sevenz_tool.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

bool faults_drop_privileges(Sandbox* sb) {
  std::vector<std::string> w = testsupport::unprivileged_wrapper();
  if (w.empty()) return false;
  sb->set_wrapper(w);
  return true;
}

TEST(Faults, ReadOnlyCollectionFolderPutsReportsInHome) {
  Sandbox sb;
  if (testsupport::kWindows) GTEST_SKIP() << "no POSIX permissions (setpriv) on Windows";
  TROV_REQUIRE(faults_drop_privileges(&sb), "needs root and setpriv to run as an unprivileged user");
  testsupport::write_file(sb.work("a.rom"), testsupport::make_image(4096, testsupport::known_crc(1)));
  testsupport::set_mode(sb.work_dir(), 0555);
  auto r = sb.run({"list"});
  testsupport::set_mode(sb.work_dir(), 0777);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Using default log: " + sb.home_dir() + testsupport::native("/CoCoMiss.txt\n")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Using default log: " + sb.home_dir() + testsupport::native("/CoCoHave.txt\n")), std::string::npos) << r.out;
  EXPECT_NE(testsupport::read_text(sb.home_dir() + "/CoCoHave.txt").find(testsupport::known_name(1)),
            std::string::npos);
  EXPECT_TRUE(testsupport::file_exists(sb.work("a.rom")));
}

TEST(Faults, UnreadableImageAndUnenterableFolderAreSkipped) {
  Sandbox sb;
  if (testsupport::kWindows) GTEST_SKIP() << "no POSIX permissions (setpriv) on Windows";
  TROV_REQUIRE(faults_drop_privileges(&sb), "needs root and setpriv to run as an unprivileged user");
  testsupport::write_file(sb.work("locked.rom"), testsupport::make_image(2048, testsupport::known_crc(2)));
  testsupport::write_file(sb.work("open.rom"), testsupport::make_image(2048, testsupport::known_crc(3)));
  testsupport::make_dirs(sb.work("shut"));
  testsupport::write_file(sb.work("shut/inside.rom"), testsupport::make_image(2048, testsupport::known_crc(4)));
  testsupport::set_mode(sb.work("locked.rom"), 0);
  testsupport::set_mode(sb.work("shut"), 0);
  auto r = sb.run({"scand"});
  testsupport::set_mode(sb.work("shut"), 0755);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Cannot open locked.rom\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(testsupport::native("Scanning ./shut/*.rom.ccc\n")), std::string::npos) << r.out;
  std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  EXPECT_NE(listing.find(" open\",\n"), std::string::npos);
  EXPECT_EQ(listing.find("inside"), std::string::npos);
  EXPECT_EQ(listing.find("locked"), std::string::npos);
}

// The listing still names a file that is gone by the time it is read: a
// plain image, or a 7z archive (the file system is blamed). Nothing is
// identified from it, and the walk goes on to the next one.
TEST(Faults, FileRemovedBetweenListingAndReading) {
  const Bytes image = testsupport::make_image(2048, testsupport::known_crc(3));
  const struct {
    const char* label;
    const char* first;
    const char* second;
    Bytes bytes_first;
    Bytes bytes_second;
    std::string out;
  } cases[] = {
      {"plain images", "a.rom", "b.rom", testsupport::make_image(2048, testsupport::known_crc(1)), image,
       "Cannot open a.rom\n"},
      {"7z archives", "a.7z", "b.7z", testsupport::make_7z({{"a.rom", image}}), testsupport::make_7z({{"b.rom", image}}),
       "Error in 7z file a.7z\nYour filesystem seems to be corrupt, please check it\n"
       "Error reading a.7z ... skipping\n"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir d;
    testsupport::HomeAndCwdGuard guard;  // after d: undone before it goes
    testsupport::write_file(d / c.first, c.bytes_first);
    testsupport::write_file(d / c.second, c.bytes_second);
    ASSERT_EQ(platform::set_current_dir(d.path()).code(), platform::kOk);
    platform::reset_faults();
    testsupport::WalkPieces run;
    run.settings_.mode.scan = true;
    testsupport::use_settings(run.log_, run.settings_);
    run.files_.places.start_dir = d.path();
    platform::fault_arm(platform::FaultOp::kOpenRead, 1, 2 /* no such file */);
    run.buffer_.ensure(run.log_, 0x18000);
    std::string out = testsupport::capture_stdout([&] { scan::walk_folder(run.walk_, ".", run.ctx_); });
    scan::close_scan_listing(&run.found_);
    platform::reset_faults();
    EXPECT_EQ(out, c.out) << c.label;
    EXPECT_EQ(testsupport::read_text(d / "CoCoScan.txt"), "\"" + testsupport::hex8(testsupport::known_crc(3)) + " b\",\n")
        << c.label;
  }
}

// A small tmpfs mounted for one test (root only), unmounted when it ends.
class SmallFs {
 public:
  SmallFs(const std::string& dir, const char* size) : dir_(dir) {
    mounted_ = testsupport::mount_small_fs(dir, size);
  }
  ~SmallFs() {
    if (mounted_) testsupport::unmount_small_fs(dir_);
  }
  bool mounted() const { return mounted_; }
  // Fills the file system so that at most `room` bytes stay free.
  void fill(size_t room) {
    std::FILE* f = std::fopen((dir_ + "/.filler").c_str(), "wb");
    static const char block[4096] = {};
    while (f) {
      if (std::fwrite(block, 1, sizeof block, f) != sizeof block || std::fflush(f) != 0) break;
    }
    if (f) std::fclose(f);
    // Give back what was asked for.
    if (room > 0) {
      Bytes all = testsupport::read_file(dir_ + "/.filler");
      size_t keep = all.size() > room ? all.size() - room : 0;
      if (!testsupport::resize_file(dir_ + "/.filler", keep)) {
        ADD_FAILURE() << "cannot give back room in " << dir_;
      }
    }
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(Faults, FullFileSystemForTheReportsKeepsTheOldHaveState) {
  Sandbox sb;
  SmallFs fs(sb.work_dir(), "256k");
  if (testsupport::kWindows) GTEST_SKIP() << "no tmpfs on Windows";
  TROV_REQUIRE(fs.mounted(), "needs root to mount a small tmpfs");
  for (int row = 0; row < 3; ++row) {
    testsupport::write_file(sb.work("img" + std::to_string(row) + ".rom"),
                            testsupport::make_image(2048, testsupport::known_crc(row)));
  }
  auto first = sb.run({"list"});
  ASSERT_EQ(first.exit_code, 0);
  const Bytes old_db = testsupport::read_file(sb.prog("TrovCoCo.db"));
  ASSERT_EQ(old_db.size(), 8u + 3 * 4);

  testsupport::write_file(sb.work("img9.rom"), testsupport::make_image(2048, testsupport::known_crc(9)));
  std::remove(sb.work("CoCoHave.txt").c_str());
  std::remove(sb.work("CoCoMiss.txt").c_str());
  fs.fill(0);
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  // The have report could not be written whole, so the have-state file is
  // the old one, not one that claims what no report shows.
  EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), old_db);
  for (int row : {0, 1, 2, 9}) {
    EXPECT_TRUE(testsupport::file_exists(sb.work(row == 9 ? "img9.rom" : "img" + std::to_string(row) + ".rom")));
  }
}

TEST(Faults, CrossDeviceMoveIntoAFullFolderLeavesTheSourceWhole) {
  Sandbox sb;
  SmallFs fs(sb.home_dir() + "/temp", "64k");
  if (testsupport::kWindows) GTEST_SKIP() << "no tmpfs on Windows";
  TROV_REQUIRE(fs.mounted(), "needs root to mount a small tmpfs");
  const Bytes big = testsupport::make_image(32768, testsupport::known_crc(5), 3);
  const Bytes small = testsupport::make_image(2048, testsupport::known_crc(6), 3);
  testsupport::write_file(sb.work("big.rom"), big);
  testsupport::write_file(sb.work("small.rom"), small);
  fs.fill(8192);  // room for the small image, not the big one
  auto r = sb.run({"moveit"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(testsupport::read_file(sb.work("big.rom")), big);
  EXPECT_EQ(testsupport::read_file(sb.home_dir() + "/temp/small.rom"), small);
  EXPECT_FALSE(testsupport::file_exists(sb.work("small.rom")));
  for (auto& [rel, bytes] : testsupport::snapshot_tree(sb.home_dir() + "/temp")) {
    if (rel == ".filler") continue;
    EXPECT_EQ(bytes, small) << rel << " is a partial copy";
  }
  // The big image's failed copy gave its claimed source its name back.
  for (auto& [rel, bytes] : testsupport::snapshot_tree(sb.work_dir())) {
    std::string original;
    EXPECT_FALSE(platform::is_move_claim(rel, &original)) << rel << " is left claimed";
  }
}

// The whole run on a full 2 MiB file system, with the have list as the only
// record of earlier runs: the images stay, as no move could be recorded first,
// every file the run could
// not write is named once on each stream with the system's reason, the old
// have list keeps its bytes, no half-written file or temporary name is left,
// and the counts on the console are the true ones.
TEST(Faults, FullFileSystemNamesEveryFileItCouldNotWrite) {
  Sandbox sb;
  SmallFs fs(sb.work_dir(), "2m");
  if (testsupport::kWindows) GTEST_SKIP() << "no tmpfs on Windows";
  TROV_REQUIRE(fs.mounted(), "needs root to mount a small tmpfs");
  for (int row = 0; row < 4; ++row) {
    testsupport::write_file(sb.work("img" + std::to_string(row) + ".rom"),
                            testsupport::make_image(2048, testsupport::known_crc(row)));
  }
  const std::string old_have = " You have 2 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" +
                               testsupport::known_names({10, 11});
  testsupport::write_text(sb.work("CoCoHave.txt"), old_have);
  fs.fill(0);
  auto r = sb.run({"rename", "changes", "logmsgs"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string full = ": No space left on device\n";
  for (const char* name : {"CoCoLog.txt", "CoCoMiss.txt", "CoCoHave.txt", "CoCoMsgs.txt"}) {
    const std::string line = "Error writing " + sb.work(name) + full;
    EXPECT_EQ(testsupport::count_of(r.out, line), 1u) << name << "\n" << r.out;
    EXPECT_EQ(testsupport::count_of(r.err, line), 1u) << name << "\n" << r.err;
  }
  const std::string kept = "Error writing " + sb.prog("TrovCoCo.db") +
                           ": not updated, since CoCoHave.txt could not be written\n";
  EXPECT_EQ(testsupport::count_of(r.out, kept), 1u) << r.out;
  EXPECT_EQ(testsupport::count_of(r.err, kept), 1u) << r.err;
  EXPECT_EQ(testsupport::count_of(r.err, "Error writing "), 5u) << r.err;

  EXPECT_TRUE(testsupport::has(r.out, "You are missing 66 of 72 known")) << r.out;
  EXPECT_TRUE(testsupport::has(r.out, testsupport::have_line(6))) << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoHave.txt")), old_have);
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoMiss.txt")));
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
  for (const auto& [rel, bytes] : testsupport::snapshot_tree(sb.work_dir())) {
    EXPECT_EQ(rel.find(".new"), std::string::npos) << rel << " left behind";
  }
  // Not one intent could be recorded, so not one image was moved.
  EXPECT_EQ(testsupport::count_of(r.out, "Cannot write the undo journal CoCoUndo.txt; this run stops moving files\n"),
            1u)
      << r.out;
  for (int row = 0; row < 4; ++row) {
    EXPECT_TRUE(testsupport::file_exists(sb.work("img" + std::to_string(row) + ".rom"))) << row;
  }
}

// The session's duplicate report is appended to. On a full file system its
// last page takes the first part of this run's lines and refuses the rest,
// which left half a record at its end; it is cut back to its bytes from
// before the run, and the run says so on both streams.
TEST(Faults, FullFileSystemCutsTheAppendedReportBackToWholeRecords) {
  Sandbox sb;
  SmallFs fs(sb.work_dir(), "256k");
  if (testsupport::kWindows) GTEST_SKIP() << "no tmpfs on Windows";
  TROV_REQUIRE(fs.mounted(), "needs root to mount a small tmpfs");
  for (int row = 0; row < 8; ++row) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      testsupport::write_file(sb.work("img" + std::to_string(row) + "-" + std::to_string(copy) + ".rom"),
                              testsupport::make_image(2048, testsupport::known_crc(row), copy));
    }
  }
  std::string old;
  while (old.size() + 24 < 4096 - 64) old += "Earlier Game [2 copies]\n";  // room for a line or two in its page
  testsupport::write_text(sb.work("CoCoDupesL.txt"), old);
  fs.fill(0);
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string path = sb.work("CoCoDupesL.txt");
  const std::string now = testsupport::read_text(path);
  EXPECT_TRUE(now == old) << now.size() << " bytes, not " << old.size() << ", ending in:\n"
                          << now.substr(now.size() > 80 ? now.size() - 80 : 0);
  for (const std::string& line : {"Error writing " + path + ": No space left on device\n",
                                  "Cut " + path + " back to its length before the failed write\n"}) {
    EXPECT_EQ(testsupport::count_of(r.out, line), 1u) << line << r.out;
    EXPECT_EQ(testsupport::count_of(r.err, line), 1u) << line << r.err;
  }
}

// A run stopped while it replaces its reports leaves their temporaries
// ("CoCoHave.txt.new" and the like, the have state's beside it). A later run
// that writes only its scan listing and message log removes each one, with a
// line, which the message log has too.
TEST(Faults, TemporariesOfAStoppedRewriteAreRemovedByTheNextRun) {
  Sandbox sb;
  for (int row = 0; row < 3; ++row) {
    testsupport::write_file(sb.work("img" + std::to_string(row) + ".rom"),
                            testsupport::make_image(2048, testsupport::known_crc(row)));
  }
  testsupport::write_file(sb.work("again.rom"), testsupport::make_image(2048, testsupport::known_crc(0), 1));
  const std::string count_file = sb.root() + "/mutations.txt";
  ASSERT_EQ(sb.run({"list"}, "", "", {"TROV_COUNT_MUTATIONS=" + count_file, "TROV_SKIP_SYNC=1"}).exit_code, 0);
  const long total = std::strtol(testsupport::read_text(count_file).c_str(), nullptr, 10);
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const std::string& dir : {sb.work_dir(), sb.prog_dir()}) {
      for (const auto& [rel, bytes] : testsupport::snapshot_tree(dir)) {
        if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".new") == 0) found.push_back(dir + "/" + rel);
      }
    }
    return found;
  };
  int left = 0;
  for (long n = 1; n <= total; ++n) {
    auto stopped = sb.run({"list"}, "", "", {"TROV_STOP_AT=" + std::to_string(n), "TROV_SKIP_SYNC=1"});
    ASSERT_EQ(stopped.exit_code, platform::kStopExitCode) << "stop " << n;
    const std::vector<std::string> before = temporaries();
    left += static_cast<int>(before.size());
    std::remove(sb.work("CoCoMsgs.txt").c_str());
    auto scan = sb.run({"scan", "logmsgs"});
    EXPECT_EQ(scan.exit_code, 0);
    EXPECT_EQ(testsupport::read_text(sb.work("CoCoMsgs.txt")), scan.out) << "stop " << n;
    for (const std::string& path : before) {
      EXPECT_TRUE(testsupport::has(scan.out, "Removed unfinished report " + testsupport::native(path) + "\n"))
          << "stop " << n << ": " << path << "\n" << scan.out;
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "stop " << n;
    EXPECT_EQ(testsupport::count_of(scan.out, "Removed unfinished report "), before.size()) << "stop " << n;
  }
  EXPECT_GE(left, 4) << "the stops met few of the rewrites, so the sweep proved little";
}

// The disk fills up midway through a run: the journal's first record that
// cannot be written stops the moves, so every move made is on record and,
// once there is room again, the undo gives back the whole collection.
TEST(Faults, FullJournalStopsTheMovesAndTheUndoTakesAllBack) {
  Sandbox sb;
  SmallFs fs(sb.work_dir(), "2m");
  if (testsupport::kWindows) GTEST_SKIP() << "no tmpfs on Windows";
  TROV_REQUIRE(fs.mounted(), "needs root to mount a small tmpfs");
  for (int row = 0; row < 70; ++row) {
    testsupport::write_file(sb.work("img" + std::to_string(row) + ".rom"),
                            testsupport::make_image(2048, testsupport::known_crc(row)));
  }
  auto before = testsupport::snapshot_tree(sb.work_dir());
  fs.fill(4096);
  before[".filler"] = testsupport::read_file(sb.work(".filler"));
  auto r = sb.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(testsupport::count_of(r.out, "Cannot write the undo journal CoCoUndo.txt; this run stops moving files\n"),
            1u)
      << r.out;
  size_t moved = 0;
  for (int row = 0; row < 70; ++row) moved += testsupport::file_exists(sb.work("img" + std::to_string(row) + ".rom")) ? 0 : 1;
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, 70u);
  before.erase(".filler");
  testsupport::remove_tree(sb.work(".filler"));
  auto undo = sb.run({"undo"});
  EXPECT_TRUE(testsupport::has(undo.out, ": " + std::to_string(moved) + " restored, 0 not restored")) << undo.out;
  auto after = testsupport::snapshot_tree(sb.work_dir());
  for (auto it = after.begin(); it != after.end();) {
    it = testsupport::is_run_output(it->first) ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);
}

// A folder the user cannot write: nothing moves, but the collection still
// holds both images, and the counts and reports say so in every mode.
TEST(Faults, ReadOnlyFolderCountsTheImagesItHolds) {
  const struct {
    const char* mode;
    const char* message;  // what the walk says for the two images
  } modes[] = {
      {"rename", "Error creating dir: 'CoCoRen'\n"},
      {"move", "Error creating dir: 'CoCoRen'\n"},
      {"inplace", nullptr},
  };
  for (const auto& m : modes) {
    Sandbox sb;
    if (testsupport::kWindows) GTEST_SKIP() << "no POSIX permissions (setpriv) on Windows";
    TROV_REQUIRE(faults_drop_privileges(&sb), "needs root and setpriv to run as an unprivileged user");
    testsupport::write_file(sb.work("a.rom"), testsupport::make_image(2048, testsupport::known_crc(1)));
    testsupport::write_file(sb.work("b.rom"), testsupport::make_image(2048, testsupport::known_crc(2)));
    ::chmod(sb.prog_dir().c_str(), 0777);  // the have state is written as usual
    ::chmod(sb.work_dir().c_str(), 0555);
    auto r = sb.run({m.mode});
    ::chmod(sb.work_dir().c_str(), 0777);
    EXPECT_EQ(r.exit_code, 0) << m.mode;
    if (m.message) {
      EXPECT_EQ(testsupport::walk_output(r).find(m.message), 0u) << m.mode << "\n" << r.out;
      EXPECT_EQ(testsupport::count_of(r.out, m.message), 1u) << m.mode;
    } else {
      // Access denied takes the duplicates path, which cannot be made either.
      for (int row : {1, 2}) {
        const std::string file = row == 1 ? "a.rom" : "b.rom";
        EXPECT_TRUE(testsupport::has(r.out, "File ./" + testsupport::known_name(row) + ".rom already exists (Original: " +
                                                file + ")\nError creating dir: 'CoCoDupes'\n"))
            << r.out;
      }
    }
    EXPECT_TRUE(testsupport::has(r.out, "You are missing 70 of 72 known")) << m.mode << "\n" << r.out;
    EXPECT_TRUE(testsupport::has(r.out, testsupport::have_line(2))) << m.mode << "\n" << r.out;
    EXPECT_EQ(testsupport::read_text(sb.home_dir() + "/CoCoHave.txt"),
              " You have 2 of 72 known Radio Shack Color Computer ROMS (0.999.5 BETA)\n\n" +
                  testsupport::known_names({1, 2}))
        << m.mode;
    EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo.db")), testsupport::have_state_file({1, 2})) << m.mode;
    EXPECT_TRUE(testsupport::file_exists(sb.work("a.rom")) && testsupport::file_exists(sb.work("b.rom"))) << m.mode;
  }
}

}  // namespace
