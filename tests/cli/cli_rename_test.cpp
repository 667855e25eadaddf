// The rename engine through the real binary: the walk hands every image to
// it, and whatever the mode no file of the collection is lost or changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

// Every image here has this one size, so within these tests images differ only by CRC and filler
// seed.
constexpr uint32_t kImageSize = 8192;

// Both rows are looked up during static initialization, where no test can fail yet; SetUp checks
// the results instead.
const int kAndrone = testsupport::known_row("Androne (1983) (26-3096) [!]");
const int kEdtasm = testsupport::known_row("EDTASM+ (1982) (26-3250) [!]");

// The row fixes the CRC and the seed varies the bytes. Two seeds for one row therefore give files
// that are identified as the same ROM but can still be told apart by content, which is how the
// tests see which copy went where.
Bytes image(int row, uint32_t seed) { return testsupport::make_image(kImageSize, testsupport::known_crc(row), seed); }

// Snapshot of the tree without the files a run writes itself, such as CoCoLog.txt, so that before
// and after can be compared even when a run leaves logs or listings.
std::map<std::string, Bytes> collection(const std::string& root) {
  auto tree = testsupport::snapshot_tree(root);
  for (auto it = tree.begin(); it != tree.end();) {
    // erase returns the iterator after the removed entry, so the loop has no increment of its own;
    // advancing an erased iterator would be undefined.
    it = testsupport::is_run_output(it->first) ? tree.erase(it) : std::next(it);
  }
  return tree;
}

// Counts how often each content occurs and ignores the paths. A rename or move leaves the result
// equal, while a lost, altered or overwritten file changes a count, even if another identical copy
// survives. Passing an earlier result as m adds a second tree to the same tally.
std::map<Bytes, int> contents(const std::map<std::string, Bytes>& tree, std::map<Bytes, int> m = {}) {
  for (const auto& [path, bytes] : tree) ++m[bytes];
  return m;
}

class CliRename : public ::testing::Test {
 protected:
  void SetUp() override {
    // A row below 0 means the name was not found. A fatal failure in SetUp keeps the test body
    // from running with such a row.
    ASSERT_GE(kAndrone, 0);
    ASSERT_GE(kEdtasm, 0);
  }
  void put(const std::string& rel, const Bytes& b) { testsupport::write_file(box_.work(rel), b); }
  Bytes at(const std::string& rel) const { return testsupport::read_file(box_.work(rel)); }
  bool exists(const std::string& rel) const { return testsupport::file_exists(box_.work(rel)); }
  // The framework builds a new fixture object for each test, so no test sees files left by
  // another.
  Sandbox box_;
};

TEST_F(CliRename, ThreeCopiesInARenameRun) {
  const std::string n = testsupport::known_name(kAndrone);
  put("a.rom", image(kAndrone, 1));
  put("b.rom", image(kAndrone, 2));
  put("c.rom", image(kAndrone, 3));
  put("unknown.rom", testsupport::make_image(kImageSize, 0x0badc0de, 4));
  auto r = box_.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(at("CoCoRen/" + n + ".rom"), image(kAndrone, 1));
  EXPECT_EQ(at("CoCoDupes/" + n + ".rom"), image(kAndrone, 2));
  // The second copy already holds the .rom name in CoCoDupes, so the third keeps the base name and
  // gets a digit as the last character of its extension.
  EXPECT_EQ(at("CoCoDupes/" + n + ".ro0"), image(kAndrone, 3));
  EXPECT_EQ(at("unknown.rom"), testsupport::make_image(kImageSize, 0x0badc0de, 4));
  EXPECT_NE(r.out.find(testsupport::native("File CoCoRen/") + n + ".rom already exists (Original: b.rom)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(testsupport::native("File CoCoRen/") + n + ".rom already exists (Original: c.rom)\n"), std::string::npos);
}

// A claim that a stopped move across file systems left, with no journal
// record to settle it, is never read as an image, even where every name is
// taken for one: the walk gives its file its name back (for the next run to
// file), or says that the name is taken and leaves it.
TEST_F(CliRename, AClaimLeftByAStoppedMoveGetsItsNameBack) {
  const std::string n = testsupport::known_name(kAndrone);
  const std::string claim_a = ".a.rom.TrovClaim\xE2\x80\xA6";
  const std::string claim_b = ".b.rom.TrovClaim\xE2\x80\xA6";
  const Bytes other = testsupport::make_image(kImageSize, 0x0badc0de, 4);
  testsupport::write_text(box_.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.\n");
  put(claim_a, image(kAndrone, 1));
  put(claim_b, image(kEdtasm, 1));
  put("b.rom", other);  // b.rom's name was taken again meanwhile
  const auto before = collection(box_.work_dir());
  ASSERT_EQ(box_.run({"list"}).exit_code, 0);
  EXPECT_EQ(collection(box_.work_dir()), before) << "a list run renamed a claim";
  auto r = box_.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(testsupport::has(r.out, "Took back the interrupted move of a.rom\n")) << r.out;
  EXPECT_TRUE(testsupport::has(
      r.out, "Cannot take back the interrupted move of b.rom: the name is taken; the file stays as " + claim_b + "\n"))
      << r.out;
  EXPECT_EQ(at("a.rom"), image(kAndrone, 1));
  EXPECT_EQ(at(claim_b), image(kEdtasm, 1));
  EXPECT_EQ(at("b.rom"), other);
  EXPECT_FALSE(exists(claim_a));
  EXPECT_FALSE(exists("CoCoRen/" + n + ".rom")) << "a claim was read as an image";
  ASSERT_EQ(box_.run({"rename"}).exit_code, 0);
  EXPECT_EQ(at("CoCoRen/" + n + ".rom"), image(kAndrone, 1));
}

// A0.rom (met first) holds Androne while Androne's name holds EDTASM: A0.rom
// is parked and the second walk brings it home once EDTASM has moved out.
TEST_F(CliRename, InplaceParksThenTheSecondWalkFinishes) {
  const std::string andr = testsupport::known_name(kAndrone);
  const std::string edt = testsupport::known_name(kEdtasm);
  put("A0.rom", image(kAndrone, 1));
  put(andr + ".rom", image(kEdtasm, 2));
  auto r = box_.run({"inplace", "changes"});
  EXPECT_EQ(at(andr + ".rom"), image(kAndrone, 1));
  EXPECT_EQ(at(edt + ".rom"), image(kEdtasm, 2));
  // Two files in all: neither a parked {Trov} file nor an extra copy may remain.
  EXPECT_EQ(collection(box_.work_dir()).size(), 2u);
  EXPECT_FALSE(testsupport::dir_exists(box_.work("CoCoRen")));
  // The parking step is logged under the final name, not the parked one. The {Trov} prefix shows
  // up only as the old name in the third line, when the second walk completes the move.
  EXPECT_EQ(testsupport::read_text(box_.work("CoCoLog.txt")),
            "New: \"" + andr + "\"  Old: \"A0\"\n" + "New: \"" + edt + "\"  Old: \"" + andr + "\"\n" +
                "New: \"" + andr + "\"  Old: \"{Trov}" + andr + "\"\n");
}

TEST_F(CliRename, InplaceOverATidyFolderTouchesNothing) {
  const std::string andr = testsupport::known_name(kAndrone) + ".rom";
  const std::string edt = testsupport::known_name(kEdtasm) + ".rom";
  put(andr, image(kAndrone, 1));
  put(edt, image(kEdtasm, 2));
  auto before = collection(box_.work_dir());
  auto r = box_.run({"inplace", "changesnew"});
  EXPECT_EQ(collection(box_.work_dir()), before);
  // Checked on its own because collection() filters the log out and would not notice it.
  EXPECT_FALSE(exists("CoCoLog.txt"));
}

TEST_F(CliRename, ListChangesNothingOnDisk) {
  put("a.rom", image(kAndrone, 1));
  put("b.rom", image(kAndrone, 2));
  auto before = collection(box_.work_dir());
  auto r = box_.run({"list", "changes"});
  EXPECT_EQ(collection(box_.work_dir()), before);
  // The second copy has the same CRC, so it is reported under the same new name although nothing
  // is moved.
  EXPECT_NE(r.out.find("New: \"" + testsupport::known_name(kAndrone) + "\"  Old: \"b\"\n"), std::string::npos)
      << r.out;
}

TEST_F(CliRename, MoveKeepsTheOwnName) {
  put("My Game.ROM", image(kAndrone, 1));
  box_.run({"move"});
  EXPECT_EQ(at("CoCoRen/My Game.ROM"), image(kAndrone, 1));
}

TEST_F(CliRename, DirsSortIntoPatternFolders) {
  // The text after the semicolon sets the extension: x.ccc becomes .bin through the first pattern.
  // The second pattern gives none, so y.CCC keeps its own extension in lower case.
  testsupport::write_text(box_.prog("TrovInfo.cfg"), "[CoCo]\n(26-3096):Games/Action;bin\nEDTASM:Tools\n");
  put("x.ccc", image(kAndrone, 1));
  put("y.CCC", image(kEdtasm, 2));
  auto r = box_.run({"rename", "dirs"});
  EXPECT_EQ(at("CoCoRen/Games/Action/" + testsupport::known_name(kAndrone) + ".bin"), image(kAndrone, 1));
  EXPECT_EQ(at("CoCoRen/Tools/" + testsupport::known_name(kEdtasm) + ".ccc"), image(kEdtasm, 2));
  EXPECT_NE(r.out.find(testsupport::native("Creating Games/Action/              Creating Tools/                     \n")),
            std::string::npos)
      << r.out;
}

TEST_F(CliRename, TemporaryFolderModeMovesEveryImage) {
  testsupport::make_dirs(box_.home_dir() + "/temp");
  // Occupies the name x.rom in the target folder, so the incoming x.rom has to arrive as _x.rom.
  testsupport::write_file(box_.home_dir() + "/temp/x.rom", Bytes{1, 2, 3});
  put("x.rom", image(kAndrone, 1));
  testsupport::make_dirs(box_.work("sub"));
  // An unknown CRC in a subfolder: this mode moves it too, and straight into the target folder
  // without the sub path.
  put("sub/u.rom", testsupport::make_image(kImageSize, 0x0badc0de, 2));
  auto r = box_.run({"moveit"});
  EXPECT_EQ(testsupport::read_file(box_.home_dir() + "/temp/_x.rom"), image(kAndrone, 1));
  EXPECT_EQ(testsupport::read_file(box_.home_dir() + "/temp/u.rom"),
            testsupport::make_image(kImageSize, 0x0badc0de, 2));
  EXPECT_NE(r.out.find("Moving [x.rom] to [" + box_.home_dir() + testsupport::native("/temp/_x.rom]\n")), std::string::npos) << r.out;
}

// The temporary folder is made when it is missing; when it cannot be made
// (a file holds its name) one line says so and every image stays.
TEST_F(CliRename, TemporaryFolderModeMakesItsFolder) {
  put("x.rom", image(kAndrone, 1));
  put("y.rom", image(kEdtasm, 2));
  auto r = box_.run({"moveit"});
  EXPECT_EQ(testsupport::read_file(box_.home_dir() + "/temp/x.rom"), image(kAndrone, 1));
  EXPECT_EQ(testsupport::read_file(box_.home_dir() + "/temp/y.rom"), image(kEdtasm, 2));
  EXPECT_FALSE(testsupport::file_exists(box_.work("x.rom")));
  EXPECT_EQ(testsupport::count_of(r.out, "Error"), 0u) << r.out;

  // A second sandbox is needed because the first run has already made the folder in box_.
  Sandbox blocked;
  testsupport::write_text(blocked.home_dir() + "/temp", "a file, not a folder");
  testsupport::write_file(blocked.work("x.rom"), image(kAndrone, 1));
  testsupport::write_file(blocked.work("y.rom"), image(kEdtasm, 2));
  r = blocked.run({"moveit"});
  EXPECT_EQ(r.exit_code, 0);
  // Compares the whole walk output, so a repeated line for the second image would fail.
  EXPECT_EQ(testsupport::walk_output(r), "Error creating dir: '" + blocked.home_dir() + testsupport::native("/temp'\n"));
  EXPECT_EQ(testsupport::read_file(blocked.work("x.rom")), image(kAndrone, 1));
  EXPECT_EQ(testsupport::read_file(blocked.work("y.rom")), image(kEdtasm, 2));
}

// Seeded random collections through the real binary, in every mode: the
// files' contents after the run are the contents before it.
TEST_F(CliRename, NoFileIsLostInAnyMode) {
  const std::vector<std::vector<std::string>> modes = {
      {"rename"}, {"rename", "sep_"}, {"inplace"}, {"inplace", "nosep"}, {"move"}, {"list"}, {"moveit"}};
  // Under a memory checker each run takes a second or more; two seeds still
  // take every path of every mode through it, the twelve are for the logic.
  const uint32_t seeds = std::getenv("TROV_WRAPPER") ? 2 : 12;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    for (const auto& args : modes) {
      Sandbox box;
      // Reseeded for each mode, so one seed puts every mode through the same sequence of draws.
      std::mt19937 rng(seed);
      // The third row may equal one of the first two. Names then repeat and a later write can land
      // on an earlier file, which does no harm because the tally is taken from disk afterwards.
      const int rows[] = {kAndrone, kEdtasm, static_cast<int>(rng() % 72)};
      std::vector<std::string> names = {"a.rom", "b.ROM", "c.ccc", "{Trov}" + testsupport::known_name(kAndrone) + ".rom"};
      for (int r : rows) {
        names.push_back(testsupport::known_name(r) + ".rom");
        names.push_back(testsupport::known_name(r) + ".ROM");
      }
      testsupport::make_dirs(box.work("CoCoDupes"));
      testsupport::make_dirs(box.home_dir() + "/temp");
      for (const std::string& n : names) {
        if (rng() % 3 == 0) continue;
        // The content is drawn independently of the name, so a file may carry another ROM's name.
        // Three rows and two seeds give at most six different images, which makes identical copies
        // common.
        Bytes b = image(rows[rng() % 3], rng() % 2);
        testsupport::write_file(box.work(n), b);
        // Copies placed in CoCoDupes and temp beforehand make the run meet target names that are
        // already taken.
        if (rng() % 4 == 0) testsupport::write_file(box.work("CoCoDupes/" + n), b);
        if (rng() % 4 == 0) testsupport::write_file(box.home_dir() + "/temp/" + n, b);
      }
      const std::string temp = box.home_dir() + "/temp";
      // Work folder and temp are tallied together, since moveit carries files from one to the
      // other and only the sum stays constant.
      auto before = contents(testsupport::snapshot_tree(temp), contents(collection(box.work_dir())));
      auto r = box.run(args);
      EXPECT_EQ(r.exit_code, 0);
      auto after = contents(testsupport::snapshot_tree(temp), contents(collection(box.work_dir())));
      EXPECT_EQ(after, before) << "seed " << seed << " mode " << args[0];
      // Stops at the first failing combination, so its seed and mode are not buried under later
      // failures.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
