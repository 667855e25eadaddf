/*
 * Checks how the folders named by an info configuration are made under CoCoRen and what is printed
 * meanwhile. The fixture turns plain folder texts into pattern entries, runs the creation with
 * standard output captured, and keeps that text for an exact comparison, while the tree on disk is
 * checked separately. A single bool answers for the whole list, so the failing cases also check
 * what was or was not made.
 */
#include "rename/dest_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/info_config.h"
#include "platform/platform_fault_internal.h"
#include "rename_fixture.h"

namespace {

using renametest::InFolder;

using testsupport::native;

// Two folders share a printed line: the name is padded to 25 characters, two spaces follow, and
// the second of a pair adds the newline. One/ thus gets 21 spaces of padding; a longer text gets
// none.
std::string creating(const std::string& folder, bool ends_line) {
  std::string s = "Creating " + native(folder);
  if (folder.size() < 25) s += std::string(25 - folder.size(), ' ');
  return s + "  " + (ends_line ? "\n" : "");
}

class DestFolders : public InFolder {
 protected:
  // Runs the creation over these folder texts; returns its result.
  // True when every folder was made.
  bool create(const std::vector<std::string>& folders, bool quiet = false) {
    config::InfoConfig cfg;
    cfg.loaded = true;
    for (const std::string& f : folders) {
      config::PatternEntry e;
      e.pattern = "p" + f;
      e.folder = native(f);  // as the configuration reader leaves it
      cfg.patterns.push_back(e);
    }
    info_ = cfg;
    options([&](core::Settings& o) {
      o.mode.rename = true;
      o.mode.dirs = true;
      o.logging.quiet = quiet;
    });
    bool rc = false;
    out_ = testsupport::capture_stdout([&] { rc = renaming::create_destination_folders(journal_, settings_.logging, info_).ok(); });
    return rc;
  }
  bool dir(const std::string& rel) const { return testsupport::dir_exists(at(rel)); }
  std::string out_;
};

TEST_F(DestFolders, TwoLevelsAndTwoFoldersOnOneLine) {
  EXPECT_TRUE(create({"Letters/A-C/", "Letters/D-F/"}));
  EXPECT_EQ(out_, creating("Letters/A-C/", false) + creating("Letters/D-F/", true));
  EXPECT_TRUE(dir("CoCoRen/Letters/A-C"));
  EXPECT_TRUE(dir("CoCoRen/Letters/D-F"));
}

TEST_F(DestFolders, ThreeFoldersTakeTwoLinesAndRepeatsPrintOnce) {
  // The second One/ is skipped by its exact text, so one/ counts as a third folder and begins a
  // new line. An odd number of folders gets its closing newline at the end.
  EXPECT_TRUE(create({"One/", "Two/", "One/", "one/"}));
  EXPECT_EQ(out_, creating("One/", false) + creating("Two/", true) + creating("one/", false) + "\n");
  EXPECT_TRUE(dir("CoCoRen/One"));
  EXPECT_TRUE(dir("CoCoRen/one"));
}

TEST_F(DestFolders, QuietCreatesWithoutPrinting) {
  EXPECT_TRUE(create({"Games/Arcade/"}, true));
  EXPECT_EQ(out_, "");
  EXPECT_TRUE(dir("CoCoRen/Games/Arcade"));
}

TEST_F(DestFolders, AnEmptyFolderPartIsTheRenameFolderItself) {
  EXPECT_TRUE(create({"/"}));
  EXPECT_EQ(out_, creating("/", false) + "\n");
  EXPECT_TRUE(dir("CoCoRen"));
  EXPECT_TRUE(testsupport::snapshot_tree(at("CoCoRen")).empty());
}

// Folder texts far beyond any fixed buffer are made whole, never cut.
TEST_F(DestFolders, LongFolderTextsAreMadeWhole) {
  std::string a(200, 'a'), b(200, 'b');
  EXPECT_TRUE(create({a + "/" + b + "/"}));
  EXPECT_TRUE(dir("CoCoRen/" + a + "/" + b));
}

TEST_F(DestFolders, AFailedFolderStopsTheRestWithItsPath) {
  // make_dir calls: CoCoRen, First, Second/, then Second/Inner fails.
  platform::fault_arm(platform::FaultOp::kMakeDir, 4, 28);
  EXPECT_FALSE(create({"First/", "Second/Inner/", "Third/"}));
  // A folder is announced before it is made, so its line stands ahead of the error.
  EXPECT_EQ(out_, creating("First/", false) + creating("Second/Inner/", true) +
                      native("Error creating dir: 'CoCoRen/Second/Inner'\n"));
  EXPECT_TRUE(dir("CoCoRen/Second"));
  EXPECT_FALSE(dir("CoCoRen/Third"));
}

TEST_F(DestFolders, AFolderThatLeadsOutOfTheCollectionIsRefused) {
  EXPECT_FALSE(create({"../../Outside/"}));
  // The refusal comes at the first .. level, so the error names CoCoRen/.. and not the whole path.
  EXPECT_EQ(out_, creating("../../Outside/", false) + native("Error creating dir: 'CoCoRen/..'\n"));
  EXPECT_FALSE(testsupport::dir_exists(root_ / "Outside"));
  EXPECT_FALSE(testsupport::dir_exists(root_ / "../Outside"));
}

TEST_F(DestFolders, TheRenameFolderTakenByAFileFails) {
  put("CoCoRen", "not a folder");
  EXPECT_FALSE(create({"Games/"}));
  // CoCoRen is made before any folder is announced, so no Creating line appears.
  EXPECT_EQ(out_, "Error creating dir: 'CoCoRen'\n");
  EXPECT_EQ(text_of("CoCoRen"), "not a folder");
}

}  // namespace
