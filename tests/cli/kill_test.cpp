// A run stopped at any disk change must not cost a file. The stop switch
// ends the real binary right before its Nth mutating call, like a kill; the
// sweep stops a run at every N it has. After each stop every file's bytes
// are still there, no file holds a partial copy, the have-state file is
// absent or whole, and a rerun ends in the tree an unstopped run leaves.
// Across file systems (rename, duplicates and temporary folders on another
// one) a move holds its source under a hidden claim name while it copies; a
// stop there leaves the source only under that name, and the rerun gives it
// its name back first. A stop between a copy's final name and the removal of
// the claim leaves two whole copies; the rerun finds that unfinished move in
// the journal and removes the source, so it too ends in the unstopped run's
// tree.
// And an undo after any stop, or an undo stopped anywhere and started again,
// gives back the tree from before the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rar_writer.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;
using Tree = std::map<std::string, Bytes>;  // "w/..." collection, "h/..." home
using Multiset = std::map<Bytes, int>;

struct SweepCase {
  const char* label;
  std::vector<std::string> args;
  bool dirs_config;  // a TrovInfo.cfg with pattern folders
  bool other_fs;     // CoCoRen, CoCoDupes and ~/temp on another file system
};

Bytes kill_image(int row, uint32_t seed) { return testsupport::make_image(2048, testsupport::known_crc(row), seed); }

std::string kill_base_name(const std::string& key) {
  size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool kill_is_temporary(const std::string& key) { return platform::is_move_temporary(kill_base_name(key)); }

bool kill_is_claim(const std::string& key) {
  std::string original;
  return platform::is_move_claim(kill_base_name(key), &original);
}

// Where a file may land under a name the walk order decides.
bool kill_in_loose_folder(const std::string& key) {
  return key.rfind("w/CoCoDupes/", 0) == 0 || key.rfind("h/temp/", 0) == 0;
}

// A name as the journal writes it: its spaces (and any byte outside "!" to
// "~") as "%" and two hex digits.
std::string journal_escaped(const std::string& name) {
  std::string out;
  for (unsigned char ch : name) {
    if (ch > ' ' && ch <= '~' && ch != '%' && ch != '\\' && ch != '"') {
      out += static_cast<char>(ch);
    } else {
      const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

Multiset kill_contents(const Tree& t) {
  Multiset m;
  for (const auto& [key, bytes] : t) {
    if (!kill_is_temporary(key)) ++m[bytes];
  }
  return m;
}

// Readable in a failure: path -> CRC-32.
std::map<std::string, std::string> kill_crcs(const Tree& t) {
  std::map<std::string, std::string> out;
  for (const auto& [key, bytes] : t) out[key] = testsupport::hex8(testsupport::crc32_of(bytes));
  return out;
}

// A whole have-state file: magic, system number, known CRCs in table order.
void kill_expect_db_whole(const std::string& path, long n) {
  if (!testsupport::file_exists(path)) return;
  Bytes db = testsupport::read_file(path);
  ASSERT_GE(db.size(), 8u) << "stop " << n;
  ASSERT_EQ(db.size() % 4, 0u) << "stop " << n;
  EXPECT_EQ(std::string(db.begin(), db.begin() + 8), std::string("TROV\0\0\0\x18", 8)) << "stop " << n;
}

class StopSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    if (std::getenv("TROV_WRAPPER")) {
      GTEST_SKIP() << "hundreds of whole runs; memory checking of these paths is done by the other "
                      "end-to-end tests and the sanitizer build";
    }
    if (GetParam().other_fs) {
      other_ = std::make_unique<testsupport::OtherFsDir>(sb_.root());
      if (!other_->ok()) GTEST_SKIP() << other_->why_not();
    }
    build_prepared();
  }

  std::string prepared(const std::string& rel) const { return sb_.root() + "/prepared/" + rel; }

  // A few images with colliding names, one of each archive kind, an unknown
  // image and a sub-folder, plus taken names in the duplicates and
  // temporary folders.
  void build_prepared() {
    const bool far = GetParam().other_fs;
    for (const char* d : {"work/sub", "home", "prog", "other/CoCoRen", "other/CoCoDupes", "other/temp"}) {
      testsupport::make_dirs(prepared(d));
    }
    const std::string w = prepared("work/");
    testsupport::write_file(w + "a.rom", kill_image(1, 1));
    testsupport::write_file(w + "b.rom", kill_image(1, 2));  // a second copy: duplicates
    // Holds image 2 under image 3's name: an in-place run parks c.ccc.
    testsupport::write_file(w + testsupport::known_name(3) + ".rom", kill_image(2, 1));
    testsupport::write_file(w + "c.ccc", kill_image(3, 1));
    testsupport::write_file(w + "game.zip", testsupport::zip_of("g.rom", kill_image(4, 1)));
    testsupport::write_file(w + "game.gz", testsupport::gzip_of(kill_image(5, 1)));
    std::vector<testsupport::RarMember> rar(1);
    rar[0].name = "r.rom";
    rar[0].data = kill_image(6, 1);
    testsupport::write_file(w + "game.rar", testsupport::make_rar(rar));
    testsupport::write_file(w + "odd.rom", testsupport::make_image(2048, 0xabc00001u, 1));
    testsupport::write_file(w + "sub/a.rom", kill_image(7, 1));  // same name as a.rom: moveit renames
    const std::string o = prepared("other/");
    testsupport::write_file(o + "CoCoDupes/" + testsupport::known_name(1) + ".rom", kill_image(1, 9));
    testsupport::write_file(o + "temp/odd.rom", kill_image(8, 1));
    if (far) {
      for (const char* d : {"CoCoRen", "CoCoDupes"}) {
        ASSERT_TRUE(testsupport::make_symlink(other_->path() + "/" + d, w + d));
      }
      ASSERT_TRUE(testsupport::make_symlink(other_->path() + "/temp", prepared("home/temp")));
    } else {
      testsupport::make_dirs(w + "CoCoDupes");
      testsupport::make_dirs(prepared("home/temp"));
      testsupport::copy_tree(o + "CoCoDupes", w + "CoCoDupes");
      testsupport::copy_tree(o + "temp", prepared("home/temp"));
    }
    testsupport::write_file(prepared("prog/TrovCoCo.db"), testsupport::have_state_file({1, 2}));
    if (GetParam().dirs_config) {
      testsupport::write_text(prepared("prog/TrovInfo.cfg"),
                              "[CoCo]\n*ABCDEFGHIJKLM:Games/Early;bin\n*NOPQRSTUVWXYZ:Late\n");
    }
  }

  // Puts every folder back as prepared; the binary is not copied again.
  void reset() {
    testsupport::clear_folder(sb_.work_dir());
    testsupport::clear_folder(sb_.home_dir());
    testsupport::copy_tree(prepared("work"), sb_.work_dir());
    testsupport::copy_tree(prepared("home"), sb_.home_dir());
    if (other_) {
      testsupport::clear_folder(other_->path());
      testsupport::copy_tree(prepared("other"), other_->path());
    }
    std::vector<platform::DirEntry> prog;
    ASSERT_EQ(platform::list_folder(sb_.prog_dir(), &prog).code(), platform::kOk);
    const std::string exe = sb_.program().substr(sb_.prog_dir().size() + 1);
    for (const platform::DirEntry& e : prog) {
      if (e.name != exe) std::remove(sb_.prog(e.name).c_str());
    }
    testsupport::copy_tree(prepared("prog"), sb_.prog_dir());
  }

  // The collection as the user sees it: the work folder (the rename and
  // duplicates folders through their links) and the home folder, without
  // the reports and logs a run writes.
  Tree collection() const {
    Tree t;
    for (auto& [rel, bytes] : testsupport::snapshot_tree(sb_.work_dir())) {
      if (!testsupport::is_run_output(rel)) t["w/" + rel] = bytes;
    }
    for (auto& [rel, bytes] : testsupport::snapshot_tree(sb_.home_dir())) t["h/" + rel] = bytes;
    if (other_) {
      for (auto& [rel, bytes] : testsupport::snapshot_tree(other_->path())) {
        t[(rel.rfind("temp/", 0) == 0 ? "h/" : "w/") + rel] = bytes;
      }
    }
    return t;
  }

  // Every run of a sweep skips its syncs: a stop is no power cut, and the
  // hundreds of runs would otherwise wait on the disk for nothing.
  testsupport::RunResult sweep_run(const std::vector<std::string>& args, std::vector<std::string> env) const {
    env.emplace_back("TROV_SKIP_SYNC=1");
    return sb_.run(args, "", "", env);
  }

  testsupport::RunResult run(long stop_at) const {
    std::vector<std::string> env;
    if (stop_at > 0) env.push_back("TROV_STOP_AT=" + std::to_string(stop_at));
    return sweep_run(GetParam().args, env);
  }

  // After a stop: no bytes lost, none torn, and at most one second copy,
  // whose source still lies where it was and whose copy has a new place.
  std::optional<Bytes> check_stopped(const Tree& before, const Tree& after, long n) {
    const Multiset b = kill_contents(before);
    const Multiset a = kill_contents(after);
    for (const auto& [bytes, count] : a) {
      EXPECT_EQ(b.count(bytes), 1u) << "stop " << n << ": a file holds bytes no file had: "
                                    << testsupport::hex8(testsupport::crc32_of(bytes));
    }
    int extra = 0;
    std::optional<Bytes> doubled;
    for (const auto& [bytes, count] : b) {
      auto it = a.find(bytes);
      const int now = it == a.end() ? 0 : it->second;
      EXPECT_GE(now, count) << "stop " << n << ": lost " << testsupport::hex8(testsupport::crc32_of(bytes));
      if (now > count) {
        extra += now - count;
        doubled = bytes;
      }
    }
    if (!GetParam().other_fs) {
      EXPECT_EQ(extra, 0) << "stop " << n << ": a move on one file system doubled a file";
      for (const auto& [key, bytes] : after) EXPECT_FALSE(kill_is_temporary(key)) << "stop " << n << ": " << key;
      return std::nullopt;
    }
    EXPECT_LE(extra, 1) << "stop " << n;
    if (extra != 1) return std::nullopt;
    // The source is where a walk finds it again (perhaps parked under the
    // marker); the copy is in a folder that a move fills.
    bool at_source = false;
    bool at_new_place = false;
    for (const auto& [key, bytes] : after) {
      if (bytes != *doubled) continue;
      const bool target_folder = key.rfind("w/CoCoRen/", 0) == 0 || kill_in_loose_folder(key);
      auto was = before.find(key);
      if (!target_folder) at_source = true;
      if (target_folder && (was == before.end() || was->second != bytes)) at_new_place = true;
    }
    EXPECT_TRUE(at_source && at_new_place) << "stop " << n << ": a second copy that no unfinished move explains";
    return doubled;
  }

  // The rerun's tree is the unstopped run's. A second copy that the stop
  // left is not filed again: the rerun finishes its move first.
  void check_rerun(const Tree& expected, const Tree& got, const std::optional<Bytes>& doubled,
                   const std::string& out, long n) {
    for (const auto& [key, bytes] : got) EXPECT_FALSE(kill_is_temporary(key)) << "stop " << n << ": left " << key;
    EXPECT_EQ(kill_crcs(got), kill_crcs(expected)) << "rerun after stop " << n;
    if (doubled) {
      EXPECT_TRUE(testsupport::has(out, "Finished the interrupted move of ")) << "stop " << n << ":\n" << out;
    }
  }

  // Every folder below the work, home and other folders ("w/", "h/").
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                          const std::string& key) {
      std::vector<platform::DirEntry> entries;
      if (!platform::list_folder(dir, &entries).ok()) return;
      for (const platform::DirEntry& e : entries) {
        if (!e.is_dir) continue;
        out.push_back(key + e.name);
        walk(dir + "/" + e.name, key + e.name + "/");
      }
    };
    walk(sb_.work_dir(), "w/");
    walk(sb_.home_dir(), "h/");
    if (other_) walk(other_->path(), "o/");
    return out;
  }

  testsupport::RunResult undo(long stop_at) const {
    std::vector<std::string> env;
    if (stop_at > 0) env.push_back("TROV_STOP_AT=" + std::to_string(stop_at));
    return sweep_run({"undo"}, env);
  }

  // Mutating calls of an unstopped run of `args`.
  long count_calls(const std::vector<std::string>& args) const {
    const std::string count_file = sb_.root() + "/mutations.txt";
    auto r = sweep_run(args, {"TROV_COUNT_MUTATIONS=" + count_file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::strtol(testsupport::read_text(count_file).c_str(), nullptr, 10);
  }

  Sandbox sb_;
  std::unique_ptr<testsupport::OtherFsDir> other_;
};

TEST_P(StopSweep, EveryStopLosesNothingAndARerunFinishes) {
  reset();
  const Tree before = collection();
  const std::string count_file = sb_.root() + "/mutations.txt";
  auto whole = sweep_run(GetParam().args, {"TROV_COUNT_MUTATIONS=" + count_file});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const long total = std::strtol(testsupport::read_text(count_file).c_str(), nullptr, 10);
  ASSERT_GT(total, 5) << "the run changed almost nothing; the sweep would show nothing";
  const Tree expected = collection();
  ASSERT_NE(kill_crcs(expected), kill_crcs(before));

  // The count is exact: a stop at the last call stops, one more does not.
  reset();
  EXPECT_EQ(run(total).exit_code, platform::kStopExitCode);
  reset();
  EXPECT_EQ(run(total + 1).exit_code, 0);

  int doubled_stops = 0;
  int claimed_stops = 0;
  for (long n = 1; n <= total; ++n) {
    reset();
    auto stopped = run(n);
    ASSERT_EQ(stopped.exit_code, platform::kStopExitCode) << "stop " << n << "\n" << stopped.err;
    const Tree stopped_tree = collection();
    const std::optional<Bytes> doubled = check_stopped(before, stopped_tree, n);
    kill_expect_db_whole(sb_.prog("TrovCoCo.db"), n);
    if (doubled) ++doubled_stops;

    auto rerun = run(0);
    ASSERT_EQ(rerun.exit_code, 0) << "stop " << n;
    for (const auto& [key, bytes] : stopped_tree) {
      if (!kill_is_temporary(key)) continue;
      const std::string line = "Removed unfinished copy ";
      EXPECT_TRUE(testsupport::has(rerun.out, line) && testsupport::has(rerun.out, kill_base_name(key) + "\n"))
          << "stop " << n << ": the rerun removed " << key << " without a word:\n" << rerun.out;
    }
    if (std::any_of(stopped_tree.begin(), stopped_tree.end(), [](const auto& e) { return kill_is_claim(e.first); })) {
      ++claimed_stops;
      EXPECT_TRUE(testsupport::has(rerun.out, "Took back the interrupted move of ") ||
                  testsupport::has(rerun.out, "Finished the interrupted move of "))
          << "stop " << n << ": the rerun gave a claimed source back without a word:\n" << rerun.out;
    }
    check_rerun(expected, collection(), doubled, rerun.out, n);
    if (HasFailure()) break;
  }
  // Across file systems the sweep must also have stopped a move while its
  // source was claimed; on one file system nothing is ever claimed.
  if (GetParam().other_fs) {
    EXPECT_GT(claimed_stops, 0);
  } else {
    EXPECT_EQ(claimed_stops, 0);
  }
  // Across file systems the sweep must have met the window between a copy's
  // final name and the removal of its source, or it proved little.
  if (GetParam().other_fs) {
    EXPECT_GT(doubled_stops, 0);
  } else {
    EXPECT_EQ(doubled_stops, 0);
  }
}

// A run stopped at every disk change, then undone: the tree from before the
// run, its folders included. Then the undo of a whole run, itself stopped at
// every disk change and started again: the same.
TEST_P(StopSweep, EveryStoppedRunAndEveryStoppedUndoIsTakenBack) {
  reset();
  const Tree before = collection();
  const std::vector<std::string> before_folders = folders();
  const long total = count_calls(GetParam().args);
  ASSERT_GT(total, 5);
  for (long n = 1; n <= total; ++n) {
    reset();
    ASSERT_EQ(run(n).exit_code, platform::kStopExitCode) << "stop " << n;
    auto r = undo(0);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(kill_crcs(collection()), kill_crcs(before)) << "undo after stop " << n << "\n" << r.out;
    EXPECT_EQ(folders(), before_folders) << "undo after stop " << n;
    if (HasFailure()) return;
  }

  reset();
  ASSERT_EQ(run(0).exit_code, 0);
  const long undo_total = count_calls({"undo"});
  ASSERT_GT(undo_total, 2) << "the undo changed almost nothing";
  for (long k = 1; k <= undo_total; ++k) {
    reset();
    ASSERT_EQ(run(0).exit_code, 0);
    ASSERT_EQ(undo(k).exit_code, platform::kStopExitCode) << "undo stop " << k;
    auto again = undo(0);
    ASSERT_EQ(again.exit_code, 0);
    EXPECT_EQ(kill_crcs(collection()), kill_crcs(before)) << "undo stopped at " << k << ", started again\n"
                                                         << again.out;
    EXPECT_EQ(folders(), before_folders) << "undo stopped at " << k << ", started again";
    EXPECT_TRUE(testsupport::has(undo(0).out, "Nothing to undo\n")) << "undo stopped at " << k;
    if (HasFailure()) return;
  }
}

// A stop while a move across file systems held its source claimed, then a
// rerun stopped right after it gave the claim its name back, before it
// could remove the source of the whole copy: the run after that finishes
// the move, and the image exists once. States as the two stops leave them:
// the first run's intent without its outcome, the claim and the whole copy,
// then the second run's header alone.
TEST(StopTwice, ARunStoppedBeforeItsFirstMoveLeavesTheFinishToTheNext) {
  if (std::getenv("TROV_WRAPPER")) GTEST_SKIP() << "no memory checking needed for a journal's states";
  Sandbox sb;
  testsupport::OtherFsDir far(sb.root());
  // As in the sweeps across file systems: Windows (and Wine) has no second
  // file system to make.
  if (!far.ok()) GTEST_SKIP() << far.why_not();
  const std::string name = testsupport::known_name(1) + ".rom";
  const Bytes image = kill_image(1, 1);
  testsupport::make_dirs(far.path() + "/CoCoRen");
  ASSERT_TRUE(testsupport::make_symlink(far.path() + "/CoCoRen", sb.work("CoCoRen")));
  testsupport::write_file(far.path() + "/CoCoRen/" + name, image);
  struct Case {
    const char* label;
    std::string source;  // where the stops left the image's old name
  } cases[] = {
      {"claim given back", "a.rom"},
      {"still claimed", ".a.rom.TrovClaim\xE2\x80\xA6"},
  };
  // The first run went through the link CoCoRen, so it recorded where that
  // led: only then may the next run follow it.
  platform::FileIdentity ren;
  ASSERT_EQ(platform::file_identity(far.path() + "/CoCoRen", &ren).code(), platform::kOk);
  const std::string link_record =
      "link 1 CoCoRen " + std::to_string(ren.volume) + " " + std::to_string(ren.index) + "\n";
  for (const Case& c : cases) {
    testsupport::write_file(sb.work(c.source), image);
    testsupport::write_text(sb.work("CoCoUndo.txt"), "run 1 rename 2027-01-03 08:00:00 rename\n" + link_record +
                                                         "move 1 1 a.rom CoCoRen/" + journal_escaped(name) +
                                                         "\nrun 2 rename 2027-01-03 08:01:00 rename\n");
    auto r = sb.run({"rename"}, "", "", {"TROV_SKIP_SYNC=1"});
    EXPECT_EQ(r.exit_code, 0) << c.label;
    EXPECT_TRUE(testsupport::has(r.out, "Finished the interrupted move of a.rom to " +
                                            testsupport::native("CoCoRen/") + name + "\n"))
        << c.label << ":\n" << r.out;
    EXPECT_FALSE(testsupport::file_exists(sb.work(c.source))) << c.label;
    EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoDupes/" + name))) << c.label << ": filed as its own duplicate";
    EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen/" + name)), image) << c.label;
  }
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.label; }

std::string sweep_label(const ::testing::TestParamInfo<SweepCase>& p) { return p.param.label; }

INSTANTIATE_TEST_SUITE_P(
    Modes, StopSweep,
    ::testing::Values(SweepCase{"Rename", {"rename"}, false, false},
                      SweepCase{"RenameDirs", {"rename", "dirs"}, true, false},
                      SweepCase{"Inplace", {"inplace"}, false, false},
                      SweepCase{"Move", {"move"}, false, false},
                      SweepCase{"MoveToTemp", {"moveit"}, false, false},
                      SweepCase{"RenameAcrossFs", {"rename"}, false, true},
                      SweepCase{"RenameDirsAcrossFs", {"rename", "dirs"}, true, true},
                      SweepCase{"InplaceAcrossFs", {"inplace"}, false, true},
                      SweepCase{"MoveAcrossFs", {"move"}, false, true},
                      SweepCase{"MoveToTempAcrossFs", {"moveit"}, false, true}),
    sweep_label);

// A child that outlives any deadline its test gives it: this test program,
// started again to run only this case.
// It says so in its current folder first, so the kill below lands on a
// running program and never on one still starting (which Wine does not
// survive cleanly).
TEST(KillRunner, DISABLED_SleepsAMinute) {
  testsupport::write_text("sleeping", "");
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// The process runner's own guard: a child that would outlive the test's
// timeout is killed, and the wait ends, instead of CTest killing the test and
// leaving the child behind.
TEST(KillRunner, AChildPastItsDeadlineIsKilled) {
  std::string self;
  ASSERT_EQ(platform::get_program_path(&self).code(), platform::kOk);
  testsupport::TempDir d;
  testsupport::write_text(d / "in.txt", "");
  const int pid = testsupport::start_child(
      {self, "--gtest_filter=KillRunner.DISABLED_SleepsAMinute", "--gtest_also_run_disabled_tests"}, d.path(), {},
      d.path(), d / "in.txt", d / "out.txt", d / "err.txt");
  for (int i = 0; i < 3000 && !testsupport::file_exists(d / "sleeping"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  EXPECT_FALSE(testsupport::wait_or_kill(pid, &status, start + std::chrono::milliseconds(200)));
  EXPECT_EQ(status, 128 + 9) << "ended by the kill";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_GT(testsupport::child_deadline(), start);
}

}  // namespace
