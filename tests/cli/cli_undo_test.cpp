// The journal of moves and the undo through the real binary: a run and its
// undo give back every name and byte, the preview changes nothing, a taken
// old name keeps both files, runs that move nothing write no journal, and a
// journal that cannot be written is said once without stopping the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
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

// Many bad lines: the first ten are shown with their numbers, the rest as one
// count, and the good records among them still count.
TEST_F(CliUndo, JunkLinesBeyondTheTenthAreCounted) {
  put("A.rom", image(1, 1));
  std::string text = "run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\ndone 1 1\n";
  for (int i = 0; i < 25; ++i) text += "junk " + std::to_string(i) + "\n";
  text += std::string(3 << 20, 'x') + "\nend 1\n";  // a line too long to be a record
  testsupport::write_text(box_.work("CoCoUndo.txt"), text);
  auto r = box_.run({"undo"});
  std::string shown;
  for (int line = 4; line < 14; ++line) {
    shown += "CoCoUndo.txt line " + std::to_string(line) + ": not a journal record; passed over\n";
  }
  EXPECT_TRUE(testsupport::has(r.out, shown + "CoCoUndo.txt: 16 more lines passed over\nUndoing run 1 (")) << r.out;
  EXPECT_EQ(testsupport::count_of(r.out, "passed over\n"), 11u) << r.out;
  EXPECT_TRUE(testsupport::has(r.out, "Undo of run 1: 1 restored, 0 not restored\n")) << r.out;
  EXPECT_TRUE(exists("a.rom"));
}

// Crafted collections: a journal that names paths through links, out of the
// collection or into the temporary folder for files no run put there. Neither
// the preview nor the undo creates, moves or removes anything outside the
// start folder and the temporary folder, and each such record is named with
// its reason.
class CliUndoCrafted : public CliUndo {
 protected:
  void SetUp() override {
    outside_ = box_.root() + "/outside";
    temp_ = box_.home_dir() + "/temp";
    testsupport::make_dirs(outside_ + "/empty");
    testsupport::make_dirs(temp_);
    testsupport::write_text(outside_ + "/victim.rom", "outside bytes\n");
    testsupport::write_text(outside_ + "/id_key", "secret\n");
    testsupport::write_text(temp_ + "/secret.rom", "not the run's\n");
    put("planted.rom", image(1, 1));
    links_ = testsupport::make_symlink(outside_, box_.work("evil")) &&
             testsupport::make_symlink(outside_, temp_ + "/evil");
  }
  // Names and bytes of everything outside the collection, empty folders too.
  std::map<std::string, Bytes> outside() const {
    std::map<std::string, Bytes> all;
    for (const std::string& root : {outside_, temp_}) {
      for (const auto& [rel, bytes] : testsupport::snapshot_tree(root)) all[root + "/" + rel] = bytes;
    }
    all["empty folder there"] = Bytes(testsupport::dir_exists(outside_ + "/empty") ? 1 : 0, 'y');
    return all;
  }
  std::string outside_;
  std::string temp_;
  bool links_ = false;
};

TEST_F(CliUndoCrafted, NothingOutsideIsTouched) {
  // Paths as a journal writes them: "/" between levels on every system.
  auto journal_form = [](std::string path) {
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
  };
  const std::string outside_in_journal = journal_form(outside_);
  const std::string temp_in_journal = journal_form(temp_);
  const std::string planted = testsupport::read_text(box_.work("planted.rom"));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(testsupport::crc32_of(image(1, 1))));
  const std::string size = std::to_string(image(1, 1).size());
  const struct {
    bool needs_links;
    std::string records;  // after the run's header
    std::string said;     // in the output of both the preview and the undo
  } cases[] = {
      {true, "move 1 1 evil/planted_key planted.rom\ndone 1 1\n",
       "Passed over the record of evil/planted_key: it leads through a link\n"},
      {true, "move 1 1 planted.rom evil/planted_key " + size + " " + crc + "\ndone 1 1\n",
       "Passed over the record of evil/planted_key: it leads through a link\n"},
      {true, "move 1 1 stolen.rom evil/id_key\ndone 1 1\n",
       "Passed over the record of evil/id_key: it leads through a link\n"},
      {true, "join 1 1 evil/victim.rom 14 " + std::string("00000000") + "\ndone 1 1\n",
       "Passed over the record of evil/victim.rom: it leads through a link\n"},
      {true, "dir 1 1 evil/empty\ndone 1 1\n", "Passed over the record of evil/empty: it leads through a link\n"},
      // A link record the run did not write: the link leads elsewhere.
      {true, "link 1 evil 1 2\nmove 1 1 stolen.rom evil/id_key\ndone 1 1\n",
       "Passed over the record of evil/id_key: it leads through a link\n"},
      {true, "move 1 1 back.rom " + temp_in_journal + "/evil/id_key\ndone 1 1\n",
       "Passed over the record of " + testsupport::native(temp_ + "/evil/id_key") + ": it leads through a link\n"},
      {false, "move 1 1 ../outside/planted_key planted.rom\ndone 1 1\n",
       "line 2: names a path outside the collection; passed over\n"},
      {false, "move 1 1 %2E%2E/outside/planted_key planted.rom\ndone 1 1\n",
       "line 2: not a journal record; passed over\n"},
      {false, "move 1 1 a%2Fb planted.rom\ndone 1 1\n", "line 2: not a journal record; passed over\n"},
      {false, "move 1 1 " + outside_in_journal + "/planted_key planted.rom\ndone 1 1\n",
       "line 2: names a path outside the collection; passed over\n"},
      {false, "move 1 1 got.rom " + temp_in_journal + "/secret.rom\ndone 1 1\n",
       testsupport::native(temp_ + "/secret.rom") + " stays, nothing shows it was put there by run 1\n"},
      {false, "move 1 1 got.rom " + temp_in_journal + "/secret.rom 14 " + crc + "\ndone 1 1\n",
       testsupport::native(temp_ + "/secret.rom") + " stays, it is not the file moved there by run 1\n"},
  };
  for (const auto& c : cases) {
    if (c.needs_links && !links_) continue;  // no links on this system
    testsupport::write_text(box_.work("CoCoUndo.txt"), "run 1 moveit 2026-12-22 08:00:00 moveit\n" + c.records);
    const auto before = outside();
    for (const char* word : {"list", ""}) {
      auto r = box_.run(*word ? std::vector<std::string>{"undo", word} : std::vector<std::string>{"undo"});
      EXPECT_TRUE(testsupport::has(r.out, c.said)) << c.records << r.out;
      EXPECT_EQ(outside(), before) << c.records << r.out;
      EXPECT_EQ(testsupport::read_text(box_.work("planted.rom")), planted) << c.records;
      EXPECT_FALSE(exists("stolen.rom") || exists("got.rom") || exists("back.rom")) << c.records;
    }
  }
}

// A journal that is a link is neither written by a run nor read by an undo.
TEST_F(CliUndoCrafted, JournalThatIsALinkIsLeftAlone) {
  if (!testsupport::make_symlink(outside_ + "/victim.rom", box_.work("CoCoUndo.txt"))) GTEST_SKIP() << "no links here";
  put("a.rom", image(2, 1));
  const auto before = outside();
  auto run = box_.run({"rename"});
  EXPECT_TRUE(testsupport::has(run.out, "Cannot write the undo journal CoCoUndo.txt; this run cannot be undone\n"))
      << run.out;
  EXPECT_TRUE(testsupport::has(box_.run({"undo"}).out, "Nothing to undo\n"));
  EXPECT_EQ(outside(), before);
}

// A collection copied from elsewhere brings its journal but not its history:
// the copy's undo takes nothing back, the original's still does.
TEST_F(CliUndoCrafted, JournalOfAnotherFolderIsRefused) {
  put("a.rom", image(2, 1));
  ASSERT_EQ(box_.run({"rename"}).exit_code, 0);
  const std::string copy = box_.root() + "/copy";
  testsupport::make_dirs(copy);
  testsupport::copy_tree(box_.work_dir(), copy);
  const auto copied = testsupport::snapshot_tree(copy);
  for (const char* word : {"list", ""}) {
    auto r = box_.run(*word ? std::vector<std::string>{"undo", word} : std::vector<std::string>{"undo"}, "", copy);
    EXPECT_TRUE(testsupport::has(r.out, "Run 1 of CoCoUndo.txt was made in another folder; it is not undone here\n"))
        << r.out;
    EXPECT_EQ(testsupport::snapshot_tree(copy), copied);
  }
  EXPECT_TRUE(testsupport::has(box_.run({"undo"}).out, "Undo of run 1: 2 restored, 0 not restored\n"));
  EXPECT_TRUE(exists("a.rom"));
}

// Moving runs started two at a time on one collection: while one works the
// other says so and changes nothing, so each run is whole, no run number
// repeats, and the undos at the end take every run back. Which of a pair
// gets the lock is up to the system; either way these hold.
TEST_F(CliUndo, RunsStartedTogetherTakeTurns) {
  for (int i = 0; i < 12; ++i) put("img" + std::to_string(i) + ".rom", image(i * 5 + 1, 1));
  const auto original = collection(box_.work_dir());
  ASSERT_EQ(box_.run({"rename"}).exit_code, 0);
  const auto renamed = collection(box_.work_dir());
  ASSERT_EQ(box_.run({"undo"}).exit_code, 0);
  ASSERT_EQ(collection(box_.work_dir()), original);
  const std::string in = box_.root() + "/pair.in";
  testsupport::write_text(in, "");
  const std::string busy = "Another run is working in this folder; this one stops\n";
  int stopped = 0;
  for (int pair = 0; pair < 200; ++pair) {
    const char* words[2] = {pair % 4 < 2 ? "rename" : "undo", pair % 2 ? "undo" : "rename"};
    int pid[2];
    for (int k = 0; k < 2; ++k) {
      const std::string out = box_.root() + "/pair" + std::to_string(k);
      pid[k] = testsupport::start_child({box_.program(), words[k]}, box_.home_dir(), {}, box_.work_dir(), in,
                                        out + ".out", out + ".err");
      ASSERT_GT(pid[k], 0);
    }
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(testsupport::wait_child(pid[k], 60000), 0) << "pair " << pair;
      const std::string out = testsupport::read_text(box_.root() + "/pair" + std::to_string(k) + ".out");
      if (testsupport::has(out, busy)) {
        ++stopped;
        EXPECT_FALSE(testsupport::has(out, "Scanning ") || testsupport::has(out, "Undoing ")) << out;
      }
      EXPECT_FALSE(testsupport::has(out, "repeats a run number")) << out;
    }
    const auto now = collection(box_.work_dir());
    ASSERT_TRUE(now == original || now == renamed) << "pair " << pair << " left a run half done";
  }
  std::set<std::string> numbers;
  std::istringstream lines(journal());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("run ", 0) != 0 && line.rfind("undo ", 0) != 0) continue;
    const std::string number = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    EXPECT_TRUE(numbers.insert(number).second) << "run number " << number << " repeats";
  }
  for (int undos = 0; undos < 400; ++undos) {
    if (testsupport::has(box_.run({"undo"}).out, "Nothing to undo\n")) break;
  }
  EXPECT_EQ(collection(box_.work_dir()), original);
  std::printf("%d of 400 runs found another one working\n", stopped);
}

}  // namespace
