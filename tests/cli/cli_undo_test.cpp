// The journal of moves and the undo through the real binary: a run and its
// undo give back every name and byte, the preview changes nothing, a taken
// old name keeps both files, runs that move nothing write no journal, and a
// journal that cannot be written is said once without stopping the run.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

Bytes image(int row, uint32_t seed) { return testsupport::make_image(2048, testsupport::known_crc(row), seed); }

// The collection without the reports and the journal.
std::map<std::string, Bytes> collection(const std::string& root) {
  auto tree = testsupport::snapshot_tree(root);
  for (auto it = tree.begin(); it != tree.end();) {
    it = testsupport::is_run_output(it->first) ? tree.erase(it) : std::next(it);
  }
  return tree;
}

class CliUndo : public ::testing::Test {
 protected:
  void put(const std::string& rel, const Bytes& b) { testsupport::write_file(box_.work(rel), b); }
  bool exists(const std::string& rel) const { return testsupport::file_exists(box_.work(rel)); }
  std::string journal() const { return testsupport::read_text(box_.work("CoCoUndo.txt")); }
  Sandbox box_;
};

// Hostile source names, two copies of one image (the second goes to the
// duplicates folder), pattern folders with an extension, an archive.
TEST_F(CliUndo, RunThenUndoGivesBackEveryNameAndByte) {
  testsupport::write_text(box_.prog("TrovInfo.cfg"), "[CoCo]\n*ABCDEFGHIJKLM:Games/Early;bin\n*NOPQRSTUVWXYZ:Late\n");
  // Windows names hold no new line, no backslash and no bytes that are not
  // UTF-8; there names outside the ANSI code page stand in for them.
  const std::vector<std::string> names =
      testsupport::kWindows
          ? std::vector<std::string>{"snow\xE2\x98\x83man.rom", "\xCE\xB1\xCE\xB2\xCE\xB3.rom", "100%s%n.rom",
                                     "semi;colon,comma.rom", std::string(251, 'n') + ".rom", "plain.rom"}
          : std::vector<std::string>{"line\nend.rom", "back\\slash.rom", "100%s%n.rom", "bad\xff\xfe.rom",
                                     std::string(251, 'n') + ".rom", "plain.rom"};
  for (size_t i = 0; i < names.size(); ++i) put(names[i], image(static_cast<int>(i) * 9, 1));
  put("copy.rom", image(45, 2));  // the same row as plain.rom
  put("game.zip", testsupport::zip_of("g.rom", image(60, 1)));
  const auto before = collection(box_.work_dir());

  auto run = box_.run({"rename", "dirs", "sep_"});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(testsupport::dir_exists(box_.work("CoCoRen/Games/Early")));
  ASSERT_NE(collection(box_.work_dir()), before);
  const std::string journal_after_run = journal();
  const auto after_run = collection(box_.work_dir());

  auto preview = box_.run({"undo", "list"});
  EXPECT_TRUE(testsupport::has(preview.out, testsupport::native("Would restore copy.rom from CoCoRen/Games/Early/")))
      << preview.out;
  EXPECT_TRUE(testsupport::has(preview.out, testsupport::kWindows ? "Would restore 100%s%n.rom from "
                                                                  : "Would restore line\\x0aend.rom from "))
      << preview.out;
  EXPECT_TRUE(testsupport::has(preview.out, " would restore 8, and not restore 0\n")) << preview.out;
  EXPECT_EQ(collection(box_.work_dir()), after_run);
  EXPECT_EQ(journal(), journal_after_run);

  auto undo = box_.run({"undo"});
  EXPECT_EQ(undo.exit_code, 0);
  EXPECT_TRUE(testsupport::has(undo.out, "Undoing run 1 (")) << undo.out;
  EXPECT_TRUE(testsupport::has(undo.out, testsupport::native("Restored plain.rom from CoCoDupes/"))) << undo.out;
  EXPECT_TRUE(testsupport::has(undo.out, "Undo of run 1: 8 restored, 0 not restored\n")) << undo.out;
  EXPECT_EQ(collection(box_.work_dir()), before);
  EXPECT_FALSE(testsupport::dir_exists(box_.work("CoCoRen")));
  EXPECT_FALSE(testsupport::dir_exists(box_.work("CoCoDupes")));
  EXPECT_TRUE(testsupport::has(box_.run({"undo"}).out, "Nothing to undo\n"));
}

TEST_F(CliUndo, TwoRunsThenTwoUndosGiveBackTheFirstTree) {
  put("x.rom", image(3, 1));
  put(testsupport::known_name(3) + ".rom", image(4, 1));  // x.rom's name holds another image
  const auto before = collection(box_.work_dir());
  ASSERT_EQ(box_.run({"inplace"}).exit_code, 0);
  ASSERT_EQ(box_.run({"move"}).exit_code, 0);
  ASSERT_TRUE(collection(box_.work_dir()).size() == 2 && exists("CoCoRen/" + testsupport::known_name(3) + ".rom"));
  EXPECT_TRUE(testsupport::has(box_.run({"undo"}).out, "Undo of run 2: 2 restored, 0 not restored\n"));
  auto second = box_.run({"undo"});
  EXPECT_TRUE(testsupport::has(second.out, "Undo of run 1: 2 restored, 0 not restored\n")) << second.out;
  EXPECT_EQ(collection(box_.work_dir()), before);
}

// A moveit run joins game.1 and game.2 into game.smd and moves both parts to
// ~/temp; the undo brings the parts back and removes the joined file.
TEST_F(CliUndo, JoinedFileOfAMoveitRunGoesWithTheUndo) {
  testsupport::write_text(box_.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.1.2\n");
  const Bytes joined = testsupport::make_image(4096, testsupport::known_crc(7), 1);  // two parts of 2048
  put("game.1", Bytes(joined.begin(), joined.begin() + 2048));
  put("game.2", Bytes(joined.begin() + 2048, joined.end()));
  const auto before = collection(box_.work_dir());
  auto run = box_.run({"moveit"});
  ASSERT_EQ(testsupport::read_file(box_.work("game.smd")), joined) << run.out;
  ASSERT_FALSE(exists("game.1"));
  auto r = box_.run({"undo"});
  EXPECT_TRUE(testsupport::has(r.out, "Removed the joined file game.smd\n")) << r.out;
  EXPECT_EQ(collection(box_.work_dir()), before);
  EXPECT_TRUE(testsupport::snapshot_tree(box_.home_dir()).empty());
}

TEST_F(CliUndo, TakenOldNameStaysAndIsNamed) {
  put("a.rom", image(1, 1));
  ASSERT_EQ(box_.run({"rename"}).exit_code, 0);
  put("a.rom", {'n', 'e', 'w'});
  const std::string moved = "CoCoRen/" + testsupport::known_name(1) + ".rom";
  auto r = box_.run({"undo"});
  EXPECT_TRUE(testsupport::has(r.out, "Not restored: " + testsupport::native(moved) + " stays, a.rom is taken\n"
                                      "Folder CoCoRen stays: it is not empty\n"
                                      "Undo of run 1: 0 restored, 1 not restored\n"))
      << r.out;
  EXPECT_EQ(testsupport::read_file(box_.work("a.rom")), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(testsupport::read_file(box_.work(moved)), image(1, 1));
}

TEST_F(CliUndo, OnlyRunsThatCanMoveWriteTheJournal) {
  put("a.rom", image(1, 1));
  for (const char* mode : {"list", "scan", "scannewd", "listd"}) {
    ASSERT_EQ(box_.run({mode}).exit_code, 0);
    EXPECT_FALSE(exists("CoCoUndo.txt")) << mode;
  }
  ASSERT_EQ(box_.run({"rename", "nodb"}).exit_code, 0);
  EXPECT_TRUE(testsupport::has(journal(), "run 1 rename ")) << journal();
  EXPECT_TRUE(testsupport::has(journal(), " rename nodb\n")) << journal();
}

TEST_F(CliUndo, UnwritableJournalIsSaidOnceAndTheRunGoesOn) {
  testsupport::make_dirs(box_.work("CoCoUndo.txt"));
  put("a.rom", image(1, 1));
  put("b.rom", image(2, 1));
  auto r = box_.run({"rename"});
  EXPECT_EQ(testsupport::count_of(r.out, "Cannot write the undo journal CoCoUndo.txt; this run cannot be undone\n"), 1u)
      << r.out;
  EXPECT_TRUE(exists("CoCoRen/" + testsupport::known_name(2) + ".rom"));
  EXPECT_TRUE(testsupport::has(box_.run({"undo"}).out, "Nothing to undo\n"));
}

TEST_F(CliUndo, JunkJournalIsRefusedLineByLine) {
  put("A.rom", image(1, 1));
  put("B.rom", image(2, 1));
  testsupport::write_text(box_.work("CoCoUndo.txt"),
                          "run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\ndone 1 1\n"
                          "move 1 2 b.rom B.rom junk\ndone 1 2\n");
  auto r = box_.run({"undo"});
  EXPECT_TRUE(testsupport::has(r.out, "CoCoUndo.txt line 4: not a journal record; passed over\n"
                                      "CoCoUndo.txt line 5: confirms no intent; passed over\n"
                                      "Undoing run 1 (2026-12-22 08:00:00): rename\n"
                                      "Restored a.rom from A.rom\n"
                                      "Undo of run 1: 1 restored, 0 not restored\n"))
      << r.out;
  EXPECT_TRUE(exists("B.rom"));
}

}  // namespace
