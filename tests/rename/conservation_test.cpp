// Whatever the mode, options, taken names, failing folders and moves, no file
// is ever lost, doubled or changed: the multiset of file contents under the
// collection folder (and the temporary folder) is the same after a run as
// before it. Seeded random trees drive the engine the way the walk does; on
// each, every kind of platform call is failed at every call number the run
// makes, with each error the engine tells apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/run_state.h"
#include "config/info_config.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "rename_fixture.h"
#include "test_support.h"

namespace {

using renametest::crc_text;
using renametest::name_of;
using testsupport::Bytes;

enum class Mode { kRename, kRenameDirs, kInplace, kMove, kList, kTemp };

constexpr int kTreesPerMode = 12;
constexpr const char kUnknownCrc[] = "0badc0de";

using Multiset = std::map<Bytes, int>;

Multiset contents_under(const std::string& root, Multiset m = {}) {
  for (const auto& [path, bytes] : testsupport::snapshot_tree(root)) ++m[bytes];
  return m;
}

Bytes image_bytes(int image) {
  std::string s = "image " + std::to_string(image);
  return Bytes(s.begin(), s.end());
}

// One random collection: files in the top folder (each with the CRC the walk
// would find), and files already in the rename, duplicates and temporary
// folders whose names the run will collide with.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void make(const std::string& work, const std::string& temp) {
    rows_.clear();
    crc_of_.clear();
    for (int i = 0; i < 3; ++i) rows_.push_back(pick(database::kKnownRomCount));
    const char* exts[] = {".rom", ".ROM", ".ccc", ".Ccc", "", ".zip"};
    std::vector<std::string> pool = {"a.rom", "b.ROM", "c.ccc", "d", ".e.rom", "f.rom.rom"};
    for (int r : rows_) {
      for (const char* e : exts) pool.push_back(name_of(r) + e);
      pool.push_back("{Trov}" + name_of(r) + ".rom");
      pool.push_back("{Trov}" + name_of(r) + ".ccc");
    }
    const int files = 2 + pick(9);
    for (int i = 0; i < files; ++i) {
      const std::string& name = pool[static_cast<size_t>(pick(static_cast<int>(pool.size())))];
      if (crc_of_.count(name)) continue;
      int image = pick(4);  // 3: not in the table
      testsupport::write_file(work + "/" + name, image_bytes(image));
      crc_of_[name] = image < 3 ? crc_text(rows_[static_cast<size_t>(image)]) : kUnknownCrc;
    }
    if (chance(10)) {
      testsupport::write_text(work + "/CoCoRen", "a file in the folder's place");
    } else if (chance(60)) {
      taken_in(work + "/CoCoRen", {".rom", ".ccc", ".zip"});
    }
    if (chance(60)) taken_in(work + "/CoCoDupes", {".rom", ".ROM", ".ro0", ".ro1", ".r10"});
    if (chance(5)) fill_all_numbers(work + "/CoCoDupes", name_of(rows_[0]) + ".rom");
    if (chance(80)) {
      testsupport::make_dirs(temp);
      for (const auto& [name, crc] : crc_of_) {
        if (chance(30)) testsupport::write_file(temp + "/" + name, image_bytes(7));
        if (chance(10)) testsupport::write_file(temp + "/_" + name, image_bytes(7));
      }
    }
  }

  core::RunOptions options(Mode mode) {
    core::RunOptions o;
    o.quiet = true;
    o.rename = mode != Mode::kTemp;
    o.inplace = mode == Mode::kInplace;
    o.move = mode == Mode::kMove || mode == Mode::kTemp;
    o.list = mode == Mode::kList;
    o.dirs = mode == Mode::kRenameDirs;
    if (mode == Mode::kTemp) o.move_to_temp = o.scan = o.scan_dirs = true;
    switch (pick(4)) {
      case 0: o.sep = true; o.sep_char = '_'; break;
      case 1: o.sep = o.nosep = true; break;
      default: break;
    }
    o.force63 = chance(30);
    o.force_xbox = !o.force63 && chance(30);
    return o;
  }

  config::InfoConfig info_config() {
    config::InfoConfig cfg;
    cfg.loaded = true;
    const char* folders[] = {"Games/", "A/B/", "/", "../../Outside/", "../", "Games/"};
    const char* exts[] = {"", "bin", "ROM"};
    for (int r : rows_) {
      if (!chance(70)) continue;
      cfg.patterns.push_back({name_of(r).substr(0, 5), folders[pick(6)], exts[pick(3)], true});
    }
    return cfg;
  }

  const std::map<std::string, std::string>& crc_of() const { return crc_of_; }

 private:
  void taken_in(const std::string& folder, std::vector<const char*> exts) {
    testsupport::make_dirs(folder);
    for (int r : rows_) {
      for (const char* e : exts) {
        if (chance(35)) testsupport::write_file(folder + "/" + name_of(r) + e, image_bytes(pick(4)));
      }
    }
  }
  void fill_all_numbers(const std::string& folder, std::string name) {
    testsupport::make_dirs(folder);
    testsupport::write_file(folder + "/" + name, image_bytes(5));
    const std::string first = folder + "/" + name;
    std::string path = first;
    // Links of one file: as taken as copies, and cheaper for a sweep that
    // builds this tree hundreds of times.
    (void)testsupport::capture_stdout([&] {
      while (renaming::next_free_name(&path)) {
        if (::link(first.c_str(), path.c_str()) != 0) testsupport::write_file(path, image_bytes(5));
      }
    });
  }

  std::mt19937 rng_;
  std::vector<int> rows_;
  std::map<std::string, std::string> crc_of_;
};

// The engine driven as the walk drives it: every top-level file with its CRC
// in name order, a name that has vanished now and then, and for in-place runs
// the second pass over the marker names.
void drive_run(TreeMaker& maker) {
  // A listing that fails leaves what it delivered, as in the walk.
  std::vector<platform::DirEntry> listing;
  (void)platform::list_folder(".", &listing);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir) continue;
    auto it = maker.crc_of().find(e.name);
    const std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);
    if (maker.chance(10)) (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);  // vanished
  }
  if (!core::run_state().second_pass_needed) return;
  core::set_second_pass(true);
  (void)platform::list_folder(".", &listing);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir || e.name.find("{Trov}") == std::string::npos) continue;
    const std::string canonical = e.name.substr(e.name.find("{Trov}") + 6);
    auto it = maker.crc_of().find(e.name);
    if (it == maker.crc_of().end()) it = maker.crc_of().find(canonical);
    std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);
  }
}

struct Fault {
  platform::FaultOp op = platform::FaultOp::kCount;  // kCount: none
  int nth = 0;
  int error = 0;
};

constexpr int kOps = static_cast<int>(platform::FaultOp::kCount);

class Conservation : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { testsupport::reset_all_modules(); }

  // One run over the tree of `seed`, made afresh in `root`, with `fault`
  // armed; the calls of each kind it made go to `calls`.
  void run_once(const testsupport::TempDir& root, uint32_t seed, const Fault& fault, int* calls) {
    const Mode mode = GetParam();
    const std::string work = root / "work";
    const std::string home = root / "home";
    const std::string temp = home + "/temp";
    testsupport::clear_folder(root.path());
    testsupport::make_dirs(work);
    testsupport::make_dirs(home);
    ::setenv("HOME", home.c_str(), 1);

    TreeMaker maker(seed * 7919u + static_cast<uint32_t>(mode));
    maker.make(work, temp);
    const auto before_paths = testsupport::snapshot_tree(work);
    Multiset before = contents_under(temp);
    for (const auto& [path, bytes] : before_paths) ++before[bytes];

    testsupport::reset_all_modules();
    core::set_run_options(maker.options(mode));
    core::set_start_dir(work);
    if (mode == Mode::kRenameDirs) config::set_info_config(maker.info_config());
    if (fault.op != platform::FaultOp::kCount) platform::fault_arm(fault.op, fault.nth, fault.error);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    drive_run(maker);
    ASSERT_EQ(::chdir(guard_.cwd().c_str()), 0);
    for (int k = 0; k < kOps; ++k) calls[k] = platform::fault_calls(static_cast<platform::FaultOp>(k));
    platform::reset_faults();

    const std::string where = "seed " + std::to_string(seed) + ", call " + std::to_string(fault.nth) + " of kind " +
                              std::to_string(static_cast<int>(fault.op)) + " failing with " +
                              std::to_string(fault.error);
    EXPECT_EQ(contents_under(temp, contents_under(work)), before) << where;
    std::vector<platform::DirEntry> top;
    ASSERT_EQ(platform::list_folder(root.path(), &top), platform::kOk);
    EXPECT_EQ(top.size(), 2u) << "something left the collection, " << where;
    if (mode == Mode::kList) {
      EXPECT_EQ(testsupport::snapshot_tree(work), before_paths) << where;
    }
  }

  testsupport::HomeAndCwdGuard guard_;
};

TEST_P(Conservation, EveryFileSurvivesEveryFaultOfEveryRun) {
  // Taken, denied, and any other error (a full disk): the three answers the
  // engine tells apart.
  const int errors[] = {platform::kErrAlreadyExists, platform::kErrAccessDenied, 28};
  int swept = 0;
  for (uint32_t seed = 1; seed <= kTreesPerMode; ++seed) {
    // Thousands of small trees: a file system in memory where there is one.
    testsupport::TempDir root("/dev/shm");
    int calls[kOps] = {};
    run_once(root, seed, Fault{}, calls);
    if (HasFailure()) return;
    for (int k = 0; k < kOps; ++k) {
      for (int nth = 1; nth <= calls[k]; ++nth) {
        for (int error : errors) {
          int ignored[kOps];
          run_once(root, seed, Fault{static_cast<platform::FaultOp>(k), nth, error}, ignored);
          if (HasFailure()) return;
          ++swept;
        }
      }
    }
  }
  EXPECT_GT(swept, kTreesPerMode) << "the runs made almost no platform calls to fail";
}

std::string mode_label(const ::testing::TestParamInfo<Mode>& param) {
  const char* labels[] = {"Rename", "RenameDirs", "Inplace", "Move", "List", "Temp"};
  return labels[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Modes, Conservation,
                         ::testing::Values(Mode::kRename, Mode::kRenameDirs, Mode::kInplace, Mode::kMove,
                                           Mode::kList, Mode::kTemp),
                         mode_label);

}  // namespace
