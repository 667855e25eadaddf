// Whatever the mode, options, taken names, failing folders and moves, no file
// is ever lost, doubled or changed: the multiset of file contents under the
// collection folder (and the temporary folder) is the same after a run as
// before it. Seeded random trees drive the engine the way the walk does.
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

constexpr int kTreesPerMode = 300;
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

  // A random fault in the platform layer, or none.
  void arm_fault() {
    if (!chance(40)) return;
    const int errors[] = {platform::kErrAlreadyExists, platform::kErrAccessDenied, 28, 10018, 2};
    platform::FaultOp op = chance(70) ? platform::FaultOp::kMove : platform::FaultOp::kMakeDir;
    platform::fault_arm(op, 1 + pick(6), errors[pick(5)]);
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
    std::string path = folder + "/" + name;
    (void)testsupport::capture_stdout([&] {
      while (renaming::next_free_name(&path)) testsupport::write_file(path, image_bytes(5));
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
  std::vector<platform::DirEntry> listing;
  ASSERT_EQ(platform::list_folder(".", &listing), platform::kOk);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir) continue;
    auto it = maker.crc_of().find(e.name);
    const std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);
    if (maker.chance(10)) (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);  // vanished
  }
  if (!core::run_state().second_pass_needed) return;
  core::set_second_pass(true);
  ASSERT_EQ(platform::list_folder(".", &listing), platform::kOk);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir || e.name.find("{Trov}") == std::string::npos) continue;
    const std::string canonical = e.name.substr(e.name.find("{Trov}") + 6);
    auto it = maker.crc_of().find(e.name);
    if (it == maker.crc_of().end()) it = maker.crc_of().find(canonical);
    std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    (void)renaming::rename_identified(crc.c_str(), e.name.c_str(), core::kPlainFile);
  }
}

class Conservation : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { testsupport::reset_all_modules(); }
  testsupport::HomeAndCwdGuard guard_;
};

TEST_P(Conservation, EveryFileSurvivesEveryRun) {
  const Mode mode = GetParam();
  for (uint32_t seed = 1; seed <= kTreesPerMode; ++seed) {
    testsupport::TempDir root;
    const std::string work = root / "work";
    const std::string home = root / "home";
    const std::string temp = home + "/temp";
    testsupport::make_dirs(work);
    testsupport::make_dirs(home);
    ::setenv("HOME", home.c_str(), 1);

    TreeMaker maker(seed * 7919u + static_cast<uint32_t>(mode));
    maker.make(work, temp);
    const auto before_paths = testsupport::snapshot_tree(work);
    const Multiset before = contents_under(temp, contents_under(work));

    testsupport::reset_all_modules();
    core::set_run_options(maker.options(mode));
    core::set_start_dir(work);
    if (mode == Mode::kRenameDirs) config::set_info_config(maker.info_config());
    maker.arm_fault();
    ASSERT_EQ(::chdir(work.c_str()), 0);
    drive_run(maker);
    ASSERT_EQ(::chdir(guard_.cwd().c_str()), 0);
    platform::reset_faults();

    EXPECT_EQ(contents_under(temp, contents_under(work)), before) << "seed " << seed;
    std::vector<platform::DirEntry> top;
    ASSERT_EQ(platform::list_folder(root.path(), &top), platform::kOk);
    EXPECT_EQ(top.size(), 2u) << "something left the collection, seed " << seed;
    if (mode == Mode::kList) {
      EXPECT_EQ(testsupport::snapshot_tree(work), before_paths) << "seed " << seed;
    }
    if (HasFailure()) break;
  }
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
