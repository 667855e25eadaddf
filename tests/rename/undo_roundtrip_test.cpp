// A run and then an undo leave the collection as it was: every file back
// under its old path with its bytes, no folder the run made, nothing else
// changed but the journal. Seeded collision trees in every moving mode, with
// random platform faults, name forms, pattern folders and archives; the
// temporary folder on the same file system and, for some, on another one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collision_trees.h"
#include "config/info_config.h"
#include "core/options.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "test_support.h"

namespace {

using renametest::Mode;
using renametest::TreeMaker;
using testsupport::Bytes;

constexpr int kTreesPerMode = 300;
// Every this many trees the temporary folder lies on another file system.
constexpr uint32_t kOtherVolumeEvery = 10;

const char* journal_word(Mode mode) {
  switch (mode) {
    case Mode::kInplace: return "inplace";
    case Mode::kMove: return "move";
    case Mode::kTemp: return "moveit";
    default: return "rename";
  }
}

// Every file (path -> bytes) and every folder below `root`, the journal left
// out.
struct Tree {
  std::map<std::string, Bytes> files;
  std::set<std::string> folders;
  bool operator==(const Tree& o) const { return files == o.files && folders == o.folders; }
};

void tree_walk(const std::string& root, const std::string& rel, Tree* t) {
  std::vector<platform::DirEntry> entries;
  if (!platform::list_folder(rel.empty() ? root : root + "/" + rel, &entries).ok()) return;
  for (const platform::DirEntry& e : entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      t->folders.insert(path);
      tree_walk(root, path, t);
    } else if (path != "CoCoUndo.txt") {
      t->files[path] = testsupport::read_file(root + "/" + path);
    }
  }
}

Tree tree_of(const std::string& root) {
  Tree t;
  tree_walk(root, "", &t);
  return t;
}

std::string tree_diff(const Tree& want, const Tree& got) {
  std::string d;
  for (const auto& [p, b] : want.files) {
    auto it = got.files.find(p);
    if (it == got.files.end()) d += "  missing " + p + "\n";
    else if (it->second != b) d += "  changed " + p + "\n";
  }
  for (const auto& [p, b] : got.files) {
    if (!want.files.count(p)) d += "  extra " + p + "\n";
  }
  for (const auto& f : got.folders) {
    if (!want.folders.count(f)) d += "  extra folder " + f + "\n";
  }
  for (const auto& f : want.folders) {
    if (!got.folders.count(f)) d += "  missing folder " + f + "\n";
  }
  return d;
}

// A random fault in the platform layer, or none, drawn from the tree's own
// seed: a move or a folder that fails, taken, denied or for want of space.
void arm_random_fault(TreeMaker& maker) {
  if (!maker.chance(40)) return;
  const int errors[] = {platform::kErrAlreadyExists, platform::kErrAccessDenied, 28, 2};
  const platform::FaultOp op = maker.chance(70) ? platform::FaultOp::kMove : platform::FaultOp::kMakeDir;
  platform::fault_arm(op, 1 + maker.pick(6), errors[maker.pick(4)]);
}

class UndoRoundTrip : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { platform::reset_faults(); }
  testsupport::HomeAndCwdGuard guard_;
};

TEST_P(UndoRoundTrip, EveryRunIsTakenBackExactly) {
  const Mode mode = GetParam();
  for (uint32_t seed = 1; seed <= kTreesPerMode; ++seed) {
    // Many small trees, each synced once: a file system in memory.
    testsupport::TempDir root("/dev/shm");
    const std::string work = root / "work";
    bool other_volume = mode == Mode::kTemp && seed % kOtherVolumeEvery == 0;
    std::unique_ptr<testsupport::OtherFsDir> other;
    if (other_volume) {
      other = std::make_unique<testsupport::OtherFsDir>(root.path());
      // Wine's drives all lie on one file system: there these trees keep
      // their temporary folder on the same one.
      if (testsupport::kWindows && !other->ok()) {
        other_volume = false;
      } else {
        ASSERT_TRUE(other->ok()) << other->why_not();
      }
    }
    const std::string home = other_volume ? other->path() + "/home" : root / "home";
    const std::string temp = home + "/temp";
    testsupport::make_dirs(work);
    testsupport::make_dirs(home);
    testsupport::set_env(testsupport::home_var(), home.c_str());

    TreeMaker maker(seed * 7919u + static_cast<uint32_t>(mode));
    maker.make(work, temp);
    const Tree before = tree_of(work);
    const Tree temp_before = tree_of(temp);

    platform::reset_faults();
    testsupport::RunLog run(work);
    const core::Settings settings = testsupport::use_settings(run.log, maker.options(mode));
    config::InfoConfig info;
    if (mode == Mode::kRenameDirs) info = maker.info_config();
    ASSERT_TRUE(testsupport::change_dir(work));
    journal::Journal journal(run.log);
    ASSERT_TRUE(journal::begin_run(journal, journal_word(mode), {journal_word(mode)}, renaming::temp_folder()));
    arm_random_fault(maker);
    database::KnownTable table = database::KnownTable::built_in();
    renametest::drive_run(settings, info, table, journal, maker, true);
    platform::reset_faults();
    journal::end_run(journal);

    testsupport::RunLog undo_run(work);
    core::Settings quiet;
    quiet.logging.quiet = true;
    testsupport::use_settings(undo_run.log, quiet);
    (void)journal::run_undo(undo_run.log, false, {"undo"}, renaming::temp_folder());
    ASSERT_TRUE(testsupport::change_dir(guard_.cwd()));

    const Tree after = tree_of(work);
    const Tree temp_after = tree_of(temp);
    EXPECT_TRUE(after == before) << "seed " << seed << "\n" << tree_diff(before, after);
    EXPECT_TRUE(temp_after == temp_before) << "seed " << seed << " (temporary folder)\n"
                                           << tree_diff(temp_before, temp_after);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UndoRoundTrip,
                         ::testing::Values(Mode::kRename, Mode::kRenameDirs, Mode::kInplace, Mode::kMove,
                                           Mode::kTemp),
                         renametest::mode_label);

}  // namespace
