// Whatever the mode, options, taken names, failing folders and moves, no file
// is ever lost, doubled or changed: the multiset of file contents under the
// collection folder (and the temporary folder) is the same after a run as
// before it. Seeded random trees drive the engine the way the walk does; on
// each, every kind of platform call is failed at every call number the run
// makes, with each error the engine tells apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/options.h"
#include "config/info_config.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "collision_trees.h"
#include "rename/rename_engine.h"
#include "rename_fixture.h"
#include "test_support.h"

namespace {

using renametest::Mode;
using renametest::TreeMaker;
using testsupport::Bytes;

constexpr int kTreesPerMode = 12;

using Multiset = std::map<Bytes, int>;

Multiset contents_under(const std::string& root, Multiset m = {}) {
  for (const auto& [path, bytes] : testsupport::snapshot_tree(root)) ++m[bytes];
  return m;
}

struct Fault {
  platform::FaultOp op = platform::FaultOp::kCount;  // kCount: none
  int nth = 0;
  int error = 0;
};

constexpr int kOps = static_cast<int>(platform::FaultOp::kCount);

class Conservation : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { platform::reset_faults(); }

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
    testsupport::set_env(testsupport::home_var(), home.c_str());

    TreeMaker maker(seed * 7919u + static_cast<uint32_t>(mode));
    maker.make(work, temp);
    const auto before_paths = testsupport::snapshot_tree(work);
    Multiset before = contents_under(temp);
    for (const auto& [path, bytes] : before_paths) ++before[bytes];

    platform::reset_faults();
    testsupport::RunLog run(work);
    const core::Settings settings = testsupport::use_settings(run.log, maker.options(mode));
    config::InfoConfig info;
    if (mode == Mode::kRenameDirs) info = maker.info_config();
    if (fault.op != platform::FaultOp::kCount) platform::fault_arm(fault.op, fault.nth, fault.error);
    ASSERT_TRUE(testsupport::change_dir(work));
    database::KnownTable table = database::KnownTable::built_in();
    journal::Journal journal(run.log);  // none begun: the moves are plain platform calls
    renametest::drive_run(settings, info, table, journal, maker);
    ASSERT_TRUE(testsupport::change_dir(guard_.cwd()));
    for (int k = 0; k < kOps; ++k) calls[k] = platform::fault_calls(static_cast<platform::FaultOp>(k));
    platform::reset_faults();

    const std::string where = "seed " + std::to_string(seed) + ", call " + std::to_string(fault.nth) + " of kind " +
                              std::to_string(static_cast<int>(fault.op)) + " failing with " +
                              std::to_string(fault.error);
    EXPECT_EQ(contents_under(temp, contents_under(work)), before) << where;
    std::vector<platform::DirEntry> top;
    ASSERT_EQ(platform::list_folder(root.path(), &top).code(), platform::kOk);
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

INSTANTIATE_TEST_SUITE_P(Modes, Conservation,
                         ::testing::Values(Mode::kRename, Mode::kRenameDirs, Mode::kInplace, Mode::kMove,
                                           Mode::kList, Mode::kTemp),
                         renametest::mode_label);

}  // namespace
