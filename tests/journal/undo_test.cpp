// The undo against small collections with a journal made by the hooks or
// written by hand: what it restores, what it must leave alone, what it says,
// and how it finishes what a crash left half done.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/options.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

const Bytes kA = {'a', 'a', 'a'};
const Bytes kB = {'b', 'b'};
const Bytes kNew = {'n', 'e', 'w'};

std::string crc_text(const Bytes& b) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(testsupport::crc32_of(b)));
  return text;
}

class Undo : public testsupport::InProcessTest {
 protected:
  journal::Journal journal_{log_};
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    ASSERT_TRUE(testsupport::change_dir(root_.start()));
    testsupport::set_env(testsupport::home_var(), root_.home());
  }

  std::string at(const std::string& rel) const { return root_.start() + "/" + rel; }
  void put(const std::string& rel, const Bytes& b) { testsupport::write_file(at(rel), b); }
  bool exists(const std::string& rel) const { return testsupport::file_exists(at(rel)); }
  Bytes bytes(const std::string& rel) const { return testsupport::read_file(at(rel)); }
  std::string journal_text() const { return testsupport::read_text(at("CoCoUndo.txt")); }
  void write_journal(const std::string& text) { testsupport::write_text(at("CoCoUndo.txt"), text); }

  // A moving run made of the given moves, through the hooks.
  void run_moves(const std::vector<std::pair<std::string, std::string>>& moves) {
    ASSERT_TRUE(journal::begin_run(journal_, "rename", {"rename"}, root_.home() + "/temp/"));
    for (const auto& [from, to] : moves) EXPECT_TRUE(journal::move_file(journal_, from, to).ok()) << from;
    journal::end_run(journal_);
  }
  std::string undo(bool preview = false) {
    return testsupport::capture_stdout([&] { (void)journal::run_undo(log_, preview, {"undo"}, root_.home() + "/temp/"); });
  }
};

// The lines after the undo's own first line (which carries the date).
std::string body(const std::string& out) { return out.substr(out.find('\n') + 1); }

TEST_F(Undo, TakesBackARunThenTheOneBeforeThenHasNothing) {
  put("a.rom", kA);
  testsupport::make_dirs(at("CoCoRen"));
  run_moves({{"a.rom", "CoCoRen/A.rom"}});
  run_moves({{"CoCoRen/A.rom", "CoCoRen/B.rom"}});
  EXPECT_EQ(body(undo()),
            testsupport::native("Restored CoCoRen/A.rom from CoCoRen/B.rom\nUndo of run 2: 1 restored, 0 not restored\n"));
  EXPECT_EQ(body(undo()), testsupport::native("Restored a.rom from CoCoRen/A.rom\nUndo of run 1: 1 restored, 0 not restored\n"));
  EXPECT_EQ(undo(), "Nothing to undo\n");
  EXPECT_EQ(bytes("a.rom"), kA);
}

TEST_F(Undo, TakenOldNameKeepsBothFiles) {
  // Where letter case is ignored, "a.rom" would find "A.rom" itself.
  const std::string to = testsupport::kWindows ? "Alpha.rom" : "A.rom";
  put("a.rom", kA);
  run_moves({{"a.rom", to}});
  put("a.rom", kNew);  // a new file under the old name since the run
  EXPECT_EQ(body(undo()), "Not restored: " + to + " stays, a.rom is taken\nUndo of run 1: 0 restored, 1 not restored\n");
  EXPECT_EQ(bytes("a.rom"), kNew);
  EXPECT_EQ(bytes(to), kA);
}

// A name changed only in letter case comes back in its old case, also where
// the file system finds both spellings (Windows): the old name is not taken
// by the file itself, and a stopped move of it is never a copy to remove.
TEST_F(Undo, NameChangedOnlyInCaseComesBack) {
  put("a.rom", kA);
  run_moves({{"a.rom", "A.rom"}});
  // Wine keeps a name's case through a move onto itself; Linux and Windows change it.
  const bool recased = testsupport::snapshot_tree(root_.start()).count("A.rom") == 1;
  EXPECT_EQ(body(undo()), recased ? "Restored a.rom from A.rom\nUndo of run 1: 1 restored, 0 not restored\n"
                                  : "Undo of run 1: 0 restored, 0 not restored\n");
  EXPECT_EQ(testsupport::snapshot_tree(root_.start()).count("a.rom"), 1u);
  EXPECT_EQ(bytes("a.rom"), kA);

  write_journal("run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\n");  // stopped before its outcome
  const std::string out = testsupport::capture_stdout([&] {
    ASSERT_TRUE(journal::begin_run(journal_, "rename", {"rename"}, ""));
    journal::end_run(journal_);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(bytes("a.rom"), kA);
  EXPECT_EQ(body(undo()), "Undo of run 1: 0 restored, 0 not restored\n");
  EXPECT_EQ(bytes("a.rom"), kA);
}

TEST_F(Undo, MissingOrEmptyJournalHasNothingToUndo) {
  EXPECT_EQ(undo(), "Nothing to undo\n");
  write_journal("");
  EXPECT_EQ(undo(), "Nothing to undo\n");
  EXPECT_EQ(journal_text(), "");
}

// x parks as P, n moves on to m, P takes n: the preview must see n freed by
// the step before, as the undo itself will.
TEST_F(Undo, PreviewFollowsTheChainAndChangesNothing) {
  put("x.rom", kA);
  put("n.rom", kB);
  run_moves({{"x.rom", "P.rom"}, {"n.rom", "m.rom"}, {"P.rom", "n.rom"}});
  const std::string journal_before = journal_text();
  const std::string out = undo(true);
  EXPECT_EQ(out.substr(0, out.find(" (")), "Undo would take back run 1");
  EXPECT_EQ(body(out),
            "Would restore P.rom from n.rom\nWould restore n.rom from m.rom\nWould restore x.rom from P.rom\n"
            "Undo of run 1 would restore 3, and not restore 0\n");
  EXPECT_EQ(journal_text(), journal_before);
  EXPECT_EQ(bytes("n.rom"), kA);
  EXPECT_EQ(bytes("m.rom"), kB);
  (void)undo();
  EXPECT_EQ(bytes("x.rom"), kA);
  EXPECT_EQ(bytes("n.rom"), kB);
  EXPECT_FALSE(exists("m.rom") || exists("P.rom"));
}

TEST_F(Undo, FoldersOfTheRunGoWhenEmptyAgain) {
  put("a.rom", kA);
  put("b.rom", kB);
  ASSERT_TRUE(journal::begin_run(journal_, "rename", {"rename"}, ""));
  ASSERT_TRUE(journal::make_dir(journal_, "Made").ok());
  ASSERT_TRUE(journal::make_dir(journal_, "Kept").ok());
  ASSERT_TRUE(journal::move_file(journal_, "a.rom", "Made/a.rom").ok());
  ASSERT_TRUE(journal::move_file(journal_, "b.rom", "Kept/b.rom").ok());
  journal::end_run(journal_);
  put("Kept/user.txt", kNew);
  EXPECT_EQ(body(undo()), testsupport::native("Restored b.rom from Kept/b.rom\nRestored a.rom from Made/a.rom\n"
                                              "Folder Kept stays: it is not empty\n"
                                              "Undo of run 1: 2 restored, 0 not restored\n"));
  EXPECT_FALSE(testsupport::dir_exists(at("Made")));
  EXPECT_EQ(bytes("Kept/user.txt"), kNew);
}

// A crash between an intent and its move: the source is there, the target
// free. Nothing happened, so nothing is done; a target that is another file
// on the same file system is never taken for a copy.
TEST_F(Undo, IntentsWithoutOutcomePassOver) {
  put("a.rom", kA);
  put("b.rom", kB);
  put("B.rom", kB);  // was there before; the same bytes as b.rom
  write_journal("run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\nmove 1 2 b.rom B.rom\n");
  EXPECT_EQ(body(undo()), "Undo of run 1: 0 restored, 0 not restored\n");
  EXPECT_EQ(bytes("a.rom"), kA);
  EXPECT_EQ(bytes("B.rom"), kB);
  EXPECT_EQ(bytes("b.rom"), kB);
}

TEST_F(Undo, JunkLinesMoveNothing) {
  put("A.rom", kA);
  put("D.rom", kB);
  write_journal("run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\ndone 1 1\n"
                "move 1 2 c%zz.rom D.rom\ndone 1 2\nmove 1 3 ../../x D.rom\ndone 1 3\n");
  EXPECT_EQ(undo(),
            "CoCoUndo.txt line 4: not a journal record; passed over\n"
            "CoCoUndo.txt line 5: confirms no intent; passed over\n"
            "CoCoUndo.txt line 6: names a path outside the collection; passed over\n"
            "CoCoUndo.txt line 7: confirms no intent; passed over\n"
            "Undoing run 1 (2026-12-22 08:00:00): rename\n"
            "Restored a.rom from A.rom\nUndo of run 1: 1 restored, 0 not restored\n");
  EXPECT_EQ(bytes("D.rom"), kB);
}

// Every move is recorded before it is made, so a run whose records stop
// early is taken back as far as they go, and the summary says they stop.
TEST_F(Undo, RunWithALostJournalIsTakenBackAsFarAsItGoesAndSaysSo) {
  put("A.rom", kA);
  put("C.rom", kB);
  write_journal("run 1 rename 2026-12-22 08:00:00 rename\nmove 1 1 a.rom A.rom\ndone 1 1\nend 1\n"
                "run 2 rename 2026-12-22 09:00:00 rename\nmove 2 1 c.rom C.rom\ndone 2 1\n\nlost 2\n");
  EXPECT_EQ(body(undo()),
            "Restored c.rom from C.rom\nUndo of run 2: 1 restored, 0 not restored; the run's journal is incomplete\n");
  EXPECT_EQ(bytes("c.rom"), kB);
  EXPECT_EQ(body(undo()), "Restored a.rom from A.rom\nUndo of run 1: 1 restored, 0 not restored\n");
}

TEST_F(Undo, JoinedFileGoesOnlyWhileItHoldsTheJoin) {
  const uint8_t joined[] = {1, 2, 3, 4};
  for (bool changed : {false, true}) {
    ASSERT_TRUE(journal::begin_run(journal_, "moveit", {"moveit"}, ""));
    const uint32_t seq = journal::note_join(journal_, "game.smd", joined, sizeof joined);
    put("game.smd", Bytes(joined, joined + sizeof joined));
    journal::note_outcome(journal_, seq, platform::Status());
    journal::end_run(journal_);
    if (changed) put("game.smd", kNew);
    EXPECT_EQ(body(undo()), changed ? "Joined file game.smd stays: its bytes are not the join's\n"
                                      "Undo of run 3: 0 restored, 0 not restored\n"
                                    : "Removed the joined file game.smd\nUndo of run 1: 0 restored, 0 not restored\n");
    EXPECT_EQ(exists("game.smd"), changed);
  }
}

TEST_F(Undo, UnwritableJournalIsReportedOnceAndTheRunGoesOn) {
  testsupport::make_dirs(at("CoCoUndo.txt"));
  put("a.rom", kA);
  put("b.rom", kB);
  testsupport::use_settings(log_, core::Settings{});
  const std::string out = testsupport::capture_stdout([&] {
    ASSERT_TRUE(journal::begin_run(journal_, "rename", {"rename"}, ""));
    EXPECT_TRUE(journal::move_file(journal_, "a.rom", "A.rom").ok());
    EXPECT_TRUE(journal::move_file(journal_, "b.rom", "B.rom").ok());
    journal::end_run(journal_);
  });
  EXPECT_EQ(out, "Cannot write the undo journal CoCoUndo.txt; this run cannot be undone\n");
  EXPECT_EQ(bytes("A.rom"), kA);
  EXPECT_EQ(undo(), "Nothing to undo\n");
}

// ---- moves across file systems, stopped between copy and removal ----

class UndoAcrossVolumes : public Undo {
 protected:
  void SetUp() override {
    Undo::SetUp();
    other_ = std::make_unique<testsupport::OtherFsDir>(root_.start());
    if (testsupport::kWindows && !other_->ok()) GTEST_SKIP() << other_->why_not();
    ASSERT_TRUE(other_->ok()) << other_->why_not();
    temp_ = other_->path() + "/temp/";
    testsupport::make_dirs(temp_);
  }
  void TearDown() override {
    other_.reset();
    Undo::TearDown();
  }
  std::string undo_here() {
    return testsupport::capture_stdout([&] { (void)journal::run_undo(log_, false, {"undo"}, temp_); });
  }
  std::unique_ptr<testsupport::OtherFsDir> other_;
  std::string temp_;
};

TEST_F(UndoAcrossVolumes, UndoRemovesTheCopyOfAStoppedMove) {
  put("a.rom", kA);
  testsupport::write_file(temp_ + "a.rom", kA);
  write_journal("run 1 moveit 2026-12-22 08:00:00 moveit\nmove 1 1 a.rom " + temp_ + "a.rom\n");
  EXPECT_EQ(body(undo_here()), "Restored a.rom from " + temp_ + "a.rom\nUndo of run 1: 1 restored, 0 not restored\n");
  EXPECT_EQ(bytes("a.rom"), kA);
  EXPECT_FALSE(testsupport::file_exists(temp_ + "a.rom"));
}

TEST_F(UndoAcrossVolumes, CopyWithOtherBytesIsNotTheMovesCopy) {
  put("a.rom", kA);
  testsupport::write_file(temp_ + "a.rom", kB);
  write_journal("run 1 moveit 2026-12-22 08:00:00 moveit\nmove 1 1 a.rom " + temp_ + "a.rom\n");
  (void)undo_here();
  EXPECT_EQ(testsupport::read_file(temp_ + "a.rom"), kB);
  EXPECT_EQ(bytes("a.rom"), kA);
}

TEST_F(UndoAcrossVolumes, NextRunFinishesTheStoppedMove) {
  put("a.rom", kA);
  testsupport::write_file(temp_ + "a.rom", kA);
  // With the size and CRC-32 of the file moved: a move back out of the
  // temporary folder takes only a file the run put there.
  write_journal("run 1 moveit 2026-12-22 08:00:00 moveit\nmove 1 1 a.rom " + temp_ + "a.rom 3 " + crc_text(kA) + "\n");
  const std::string out = testsupport::capture_stdout([&] {
    ASSERT_TRUE(journal::begin_run(journal_, "rename", {"rename"}, temp_));
    journal::end_run(journal_);
  });
  EXPECT_EQ(out, "Finished the interrupted move of a.rom to " + temp_ + "a.rom\n");
  EXPECT_FALSE(exists("a.rom"));
  // Run 1 now reads as done, so its undo brings the file back by a move.
  EXPECT_EQ(body(undo_here()), "Restored a.rom from " + temp_ + "a.rom\nUndo of run 1: 1 restored, 0 not restored\n");
  EXPECT_EQ(bytes("a.rom"), kA);
}

// An undo stopped after its move back had copied the file home but before
// it removed the source: started again, it removes the source.
TEST_F(UndoAcrossVolumes, StoppedUndoIsFinished) {
  put("a.rom", kA);
  testsupport::write_file(temp_ + "a.rom", kA);
  write_journal("run 1 moveit 2026-12-22 08:00:00 moveit\nmove 1 1 a.rom " + temp_ + "a.rom\ndone 1 1\nend 1\n" +
                "undo 2 1 2026-12-22 08:05:00 undo\nback 2 1 1\n");
  const std::string out = undo_here();
  EXPECT_EQ(body(out), "The undo of run 1 was stopped midway; this one finishes it\nRestored a.rom from " + temp_ +
                           "a.rom\nUndo of run 1: 1 restored, 0 not restored\n");
  EXPECT_FALSE(testsupport::file_exists(temp_ + "a.rom"));
  EXPECT_EQ(bytes("a.rom"), kA);
  EXPECT_EQ(undo_here(), "Nothing to undo\n");
}

}  // namespace
