/*
 * Drives the rename engine one file at a time and compares the resulting tree, the printed text
 * and the session counts. An image goes to its target name, then to the duplicates folder, then to
 * numbered variants there; in-place runs first try to park a blocked file under a marker name and
 * finish it in a second pass. The engine object carries what it learnt from one call to the next,
 * so the order of calls within a test matters. Armed platform faults show what stays in place when
 * a folder or a move fails.
 */
#include "rename/rename_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/info_config.h"
#include "database/known_roms.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rename_fixture.h"

namespace {

// An image the table does not know.
const database::Identification kUnknown{-1, 0x0badc0deu, 2048};

using testsupport::native;

using renametest::InFolder;
using renametest::name_of;

// The rows are looked up before any test runs, where a missing name could not fail a test, so
// Engine::SetUp checks that none of them is negative.
const int kAndrone = testsupport::known_row("Androne (1983) (26-3096) [!]");
const int kEdtasm = testsupport::known_row("EDTASM+ (1982) (26-3250) [!]");
const int kDirect = testsupport::known_row("Direct Connect Modem Pak (1985) (26-2228) (Radio Shack)");

class Engine : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    ASSERT_GE(kAndrone, 0);
    ASSERT_GE(kEdtasm, 0);
    ASSERT_GE(kDirect, 0);
  }
  // Runs the engine on one file and keeps what it printed.
  bool run_quietly(int row, const std::string& file, const core::ImageSource& source = core::kPlainFile) {
    bool rc = false;
    // Output is appended over several calls, so a test that wants the text of a later call alone
    // clears out_ first.
    out_ += testsupport::capture_stdout([&] { rc = run(row, file, source); });
    return rc;
  }
  int count(int row) const { return table_.row(row).session_count; }
  // The snapshot covers the whole working folder, so a log file written there counts as an entry
  // too.
  std::map<std::string, testsupport::Bytes> tree() const { return testsupport::snapshot_tree(work()); }
  void rename_mode() { options([](core::Settings& o) { o.mode.rename = true; }); }
  std::string out_;
};

TEST_F(Engine, ThreeCopiesGoToRenameThenDupesThenNumbered) {
  rename_mode();
  put("a.rom", "1");
  put("b.rom", "2");
  put("c.ROM", "3");
  const std::string n = name_of(kAndrone);
  EXPECT_TRUE(run_quietly(kAndrone, "a.rom"));
  EXPECT_TRUE(run_quietly(kAndrone, "b.rom"));
  EXPECT_TRUE(run_quietly(kAndrone, "c.ROM"));
  EXPECT_EQ(text_of("CoCoRen/" + n + ".rom"), "1");
  EXPECT_EQ(text_of("CoCoDupes/" + n + ".rom"), "2");
  // The duplicate keeps the file's own extension case, so the third is no
  // numbered name but a name of its own; where names differ not by case
  // (Windows) that name is taken and the third gets the numbered one.
  const std::string third = testsupport::kWindows ? ".RO0" : ".ROM";
  EXPECT_EQ(text_of("CoCoDupes/" + n + third), "3");
  // The messages name the target with a lower-case extension even for c.ROM: only the duplicate
  // keeps the file's own case.
  EXPECT_EQ(out_, native("File CoCoRen/") + n + ".rom already exists (Original: b.rom)\n" +
                      native("File CoCoRen/") + n + ".rom already exists (Original: c.ROM)\n");
  EXPECT_EQ(count(kAndrone), 3);
  EXPECT_EQ(table_.row(kAndrone).have_count, 3);

  put("d.rom", "4");
  EXPECT_TRUE(run_quietly(kAndrone, "d.rom"));
  // On Windows .RO0 already holds the third copy, so the fourth moves on to .ro1; elsewhere .ro0
  // is still free.
  EXPECT_EQ(text_of("CoCoDupes/" + n + (testsupport::kWindows ? ".ro1" : ".ro0")), "4");
  EXPECT_EQ(tree().size(), 4u) << "nothing replaced";
  EXPECT_EQ(count(kAndrone), 4);
}

TEST_F(Engine, UnknownImageCreatesAndLogsNothing) {
  options([](core::Settings& o) {
    o.mode.rename = true;
    o.logging.changes = true;
  });
  put("x.rom", "x");
  EXPECT_TRUE(renaming::rename_identified(engine_, settings_, info_, table_, kUnknown, "x.rom", core::kPlainFile)
                  .is(renaming::kErrUnknownImage));
  // The one entry is x.rom itself: although logging is on, no log file was begun.
  EXPECT_EQ(tree().size(), 1u);
  EXPECT_FALSE(testsupport::dir_exists(at("CoCoRen")));
}

// The EDTASM name fits once its plus is gone, so its spaces survive to become underscores. Direct
// Connect is shortened, which already took its spaces, so no underscore appears. The second EDTASM
// image finds the formed name taken and lands in the duplicates under the full canonical name,
// plus and spaces included.
TEST_F(Engine, NameFormsApplyToTheTargetButNotToTheDuplicate) {
  options([](core::Settings& o) {
    o.mode.rename = true;
    o.names.force_xbox = true;
    o.names.sep = true;
    o.names.sep_char = '_';
  });
  put("e.CCC", "1");
  put("f.Rom", "2");
  run_quietly(kEdtasm, "e.CCC");
  run_quietly(kDirect, "f.Rom");
  put("g.ccc", "3");
  run_quietly(kEdtasm, "g.ccc");
  EXPECT_EQ(text_of("CoCoRen/EDTASM_(1982)_(26-3250)_[!].ccc"), "1");
  EXPECT_EQ(text_of("CoCoRen/DirectConnectModemPak(198)(RadioShack).rom"), "2");
  EXPECT_EQ(text_of("CoCoDupes/EDTASM+ (1982) (26-3250) [!].ccc"), "3");
}

TEST_F(Engine, AnArchiveIsRenamedWholeWithItsOwnExtension) {
  rename_mode();
  put("game.ZIP", "zip");
  // The extension is handed over with the source, and the target ends in .zip although the file on
  // disk ends in .ZIP.
  EXPECT_TRUE(run_quietly(kAndrone, "game.ZIP", core::ImageSource{".zip"}));
  EXPECT_EQ(text_of("CoCoRen/" + name_of(kAndrone) + ".zip"), "zip");
}

TEST_F(Engine, MoveKeepsTheFileNameWhileTheLogShowsTheCanonicalName) {
  options([](core::Settings& o) {
    o.mode.rename = o.mode.move = o.logging.changes = o.mode.dirs = true;
  });
  put("My Game.ROM", "1");
  EXPECT_TRUE(run_quietly(kAndrone, "My Game.ROM"));
  EXPECT_EQ(text_of("CoCoRen/My Game.ROM"), "1");
  EXPECT_EQ(out_, "New: \"" + name_of(kAndrone) + "\"  Old: \"My Game\"\n");
  // The first file has left the working folder, so the same name can be used again; the second one
  // finds it taken in CoCoRen and keeps it in the duplicates as well.
  put("My Game.ROM", "2");
  run_quietly(kAndrone, "My Game.ROM");
  EXPECT_EQ(text_of("CoCoDupes/My Game.ROM"), "2");
}

TEST_F(Engine, ListChangesNothingButCountsAndLogs) {
  options([](core::Settings& o) {
    o.mode.rename = o.mode.list = o.logging.changes = true;
  });
  put("a.rom", "1");
  put("b.rom", "2");
  auto before = tree();
  run_quietly(kAndrone, "a.rom");
  run_quietly(kAndrone, "b.rom");
  auto after = tree();
  // The log is the one file a list run may add, so it is taken out before the trees are compared.
  after.erase("CoCoLog.txt");
  EXPECT_EQ(after, before);
  EXPECT_EQ(count(kAndrone), 2);
  // Both images get the same new name and no "already exists" line, because no move is tried that
  // could find the name taken.
  EXPECT_EQ(out_, "New: \"" + name_of(kAndrone) + "\"  Old: \"a\"\n" + "New: \"" + name_of(kAndrone) +
                      "\"  Old: \"b\"\n");
}

// a.rom holds Androne while Androne's name holds EDTASM: a.rom is parked,
// the second file frees the name, and the second pass brings a.rom home.
TEST_F(Engine, InplaceParksAndTheSecondPassFinishes) {
  // Quiet keeps the change lines off the screen, so they are checked in CoCoLog.txt at the end.
  options([](core::Settings& o) {
    o.mode.rename = o.mode.inplace = o.logging.changes = o.logging.quiet = true;
  });
  const std::string andr = name_of(kAndrone) + ".rom";
  const std::string edt = name_of(kEdtasm) + ".rom";
  put("a.rom", "andr");
  put(andr, "edt");
  put("b.rom", "andr2");
  // The target name is held by the EDTASM image, so a.rom gets the marker prefix and the engine
  // notes that a second pass is due.
  EXPECT_TRUE(run(kAndrone, "a.rom"));
  EXPECT_TRUE(exists("{Trov}" + andr));
  EXPECT_TRUE(engine_.second_pass_needed);
  // The marker name is taken now: the next copy goes to the duplicates.
  EXPECT_TRUE(run(kAndrone, "b.rom"));
  EXPECT_EQ(text_of("CoCoDupes/" + andr), "andr2");
  // This move frees Androne's name. Were it left out, the second pass would send the parked file
  // to the duplicates.
  EXPECT_TRUE(run(kEdtasm, andr));
  EXPECT_EQ(text_of(edt), "edt");
  EXPECT_FALSE(testsupport::dir_exists(at("CoCoRen")));

  // The caller switches the pass; the same engine object is kept for both.
  engine_.second_pass = true;
  EXPECT_TRUE(run(kAndrone, "{Trov}" + andr));
  EXPECT_EQ(text_of(andr), "andr");
  EXPECT_FALSE(exists("{Trov}" + andr));
  EXPECT_EQ(count(kAndrone), 2);  // the second pass counts nothing again
  EXPECT_EQ(count(kEdtasm), 1);
  const std::string n = name_of(kAndrone);
  // The second pass logs its move too, so the parked file appears twice: first with its old name
  // a, then with the marker name. The copy sent to the duplicates is logged under the canonical
  // name like the others.
  EXPECT_EQ(text_of("CoCoLog.txt"), "New: \"" + n + "\"  Old: \"a\"\n" + "New: \"" + n + "\"  Old: \"b\"\n" +
                                        "New: \"" + name_of(kEdtasm) + "\"  Old: \"" + n + "\"\n" +
                                        "New: \"" + n + "\"  Old: \"{Trov}" + n + "\"\n");
}

TEST_F(Engine, SecondPassWithTheNameStillTakenGoesToDupes) {
  options([](core::Settings& o) { o.mode.rename = o.mode.inplace = true; });
  const std::string andr = name_of(kAndrone) + ".rom";
  put(andr, "keeper");
  put("{Trov}" + andr, "parked");
  engine_.second_pass = true;
  run_quietly(kAndrone, "{Trov}" + andr);
  EXPECT_EQ(text_of(andr), "keeper");
  // The marker is dropped on the way: the duplicate bears the plain canonical name.
  EXPECT_EQ(text_of("CoCoDupes/" + andr), "parked");
  // Only the first pass counts, and this test runs the second one alone.
  EXPECT_EQ(count(kAndrone), 0);
}

// The target and the file are the same path here. The engine must not take its own file for a
// rival, or it would park it or move it to the duplicates.
TEST_F(Engine, InplaceLeavesAFileThatBearsItsNameWhereItIs) {
  options([](core::Settings& o) { o.mode.rename = o.mode.inplace = true; });
  const std::string andr = name_of(kAndrone) + ".rom";
  put(andr, "tidy");
  EXPECT_TRUE(run_quietly(kAndrone, andr));
  EXPECT_EQ(tree().size(), 1u);
  EXPECT_EQ(text_of(andr), "tidy");
  EXPECT_FALSE(engine_.second_pass_needed);
  EXPECT_EQ(count(kAndrone), 1);
  EXPECT_EQ(out_, "");
}

// A leftover marker file whose name is taken is not parked onto itself; it
// waits for the second pass.
TEST_F(Engine, InplaceAlreadyParkedFileWaitsForTheSecondPass) {
  options([](core::Settings& o) { o.mode.rename = o.mode.inplace = true; });
  const std::string andr = name_of(kAndrone) + ".rom";
  put(andr, "keeper");
  put("{Trov}" + andr, "parked");
  run_quietly(kAndrone, "{Trov}" + andr);
  EXPECT_EQ(text_of("{Trov}" + andr), "parked");
  EXPECT_TRUE(engine_.second_pass_needed);
  EXPECT_EQ(count(kAndrone), 1);
}

// Adds two patterns that are matched against the canonical name: one gives a folder and an
// extension, the other a folder only.
class EngineDirs : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    config::InfoConfig cfg;
    cfg.loaded = true;
    cfg.patterns.push_back({"(26-3096)", native("Games/Action/"), "bin", true});
    cfg.patterns.push_back({"EDTASM", native("Tools/"), "", true});
    info_ = cfg;
    options([](core::Settings& o) { o.mode.rename = o.mode.dirs = o.logging.quiet = true; });
  }
};

// Androne matches the first pattern and takes bin as its extension. EDTASM matches the second,
// whose extension is empty, so the file keeps its own in lower case. Direct Connect matches
// neither and goes straight into CoCoRen.
TEST_F(EngineDirs, PatternFolderAndExtension) {
  put("x.ccc", "1");
  put("y.CCC", "2");
  put("z.rom", "3");
  run(kAndrone, "x.ccc");
  run(kEdtasm, "y.CCC");
  run(kDirect, "z.rom");
  EXPECT_EQ(text_of("CoCoRen/Games/Action/" + name_of(kAndrone) + ".bin"), "1");
  EXPECT_EQ(text_of("CoCoRen/Tools/" + name_of(kEdtasm) + ".ccc"), "2");
  EXPECT_EQ(text_of("CoCoRen/" + name_of(kDirect) + ".rom"), "3");
}

TEST_F(EngineDirs, AFolderThatLeadsOutStaysUnusedAndTheFileStays) {
  config::InfoConfig cfg;
  cfg.loaded = true;
  cfg.patterns.push_back({"(26-3096)", native("../"), "", true});
  info_ = cfg;
  put("x.rom", "1");
  EXPECT_TRUE(run(kAndrone, "x.rom"));
  EXPECT_EQ(text_of("x.rom"), "1");
  // CoCoRen/../ is the working folder itself, so a followed pattern would show up as the canonical
  // name right here.
  EXPECT_FALSE(exists(name_of(kAndrone) + ".rom"));
  EXPECT_EQ(count(kAndrone), 1);
}

// A target longer than the file system allows is neither cut nor moved.
TEST_F(EngineDirs, ATooLongTargetFailsWithoutCutting) {
  config::InfoConfig cfg;
  cfg.loaded = true;
  // 300 characters in one folder name exceed what common file systems take for a single path
  // component, so making the folder fails.
  cfg.patterns.push_back({"(26-3096)", std::string(300, 'L') + platform::kSep, "", true});
  info_ = cfg;
  options([](core::Settings& o) { o.mode.rename = o.mode.dirs = true; });
  put("x.rom", "1");
  // The call still answers true: a failed pattern folder leaves the file in place but does not
  // count as a failed run.
  std::string out = testsupport::capture_stdout([&] { EXPECT_TRUE(run(kAndrone, "x.rom")); });
  EXPECT_NE(out.find(native("Error creating dir: 'CoCoRen/") + std::string(300, 'L') + "'\n"), std::string::npos);
  EXPECT_EQ(text_of("x.rom"), "1");
  EXPECT_EQ(tree().size(), 1u);
  EXPECT_EQ(count(kAndrone), 1);
}

TEST_F(Engine, TemporaryFolderModeMovesEveryImageWithUnderscores) {
  const std::string home = root_.home();  // HOME while the test runs
  testsupport::make_dirs(home + "/temp");
  options([](core::Settings& o) { o.mode.move_to_temp = o.mode.move = o.mode.scan = o.walking.scan_dirs = true; });
  EXPECT_EQ(renaming::temp_folder(), home + native("/temp/"));
  put("x.rom", "1");
  // An image without a table row is accepted here, since the move to the temporary folder keeps
  // the file name and needs no canonical one.
  EXPECT_TRUE(renaming::rename_identified(engine_, settings_, info_, table_, kUnknown, "x.rom", core::kPlainFile).ok());
  put("x.rom", "2");
  std::string out = testsupport::capture_stdout([&] { EXPECT_TRUE(run(kAndrone, "x.rom")); });
  EXPECT_EQ(testsupport::read_text(home + "/temp/x.rom"), "1");
  EXPECT_EQ(testsupport::read_text(home + "/temp/_x.rom"), "2");
  // Each try is announced before it is made, so the second image prints two lines: one for the
  // taken x.rom and one for _x.rom, where it ends up.
  EXPECT_EQ(out, "Moving [x.rom] to [" + home + native("/temp/x.rom]\n") + "Moving [x.rom] to [" + home +
                     native("/temp/_x.rom]\n"));
  // This mode moves files without counting them, even when the table knows the image.
  EXPECT_EQ(count(kAndrone), 0);
  EXPECT_FALSE(testsupport::dir_exists(at("CoCoRen")));

  // Ten taken names: the file stays.
  for (int k = 2; k < 10; ++k) testsupport::write_text(home + "/temp/" + std::string(k, '_') + "x.rom", "t");
  // x.rom and _x.rom were taken above, and the loop adds the names with two to nine underscores,
  // which makes ten.
  put("x.rom", "3");
  (void)testsupport::capture_stdout([&] { run(kAndrone, "x.rom"); });
  EXPECT_EQ(text_of("x.rom"), "3");
}

// The last character is raised first, and a 9 turns to 0 and carries into the one before it. So
// .ro9 becomes .r10, where the carry turns the o into 1, and .r19 becomes .r20. At .r99 the
// numbering ends, since no third character is changed.
TEST(NextFreeName, NumbersTheEndOfThePath) {
  testsupport::RunLog run;
  const struct {
    const char* in;
    const char* out;  // null: no further name
    const char* label;
  } rows[] = {
      {"D/X.rom", "D/X.ro0", "a letter becomes 0"},
      {"D/X.ro0", "D/X.ro1", "a digit goes up"},
      {"D/X.ro9", "D/X.r10", "the carry replaces the letter before"},
      {"D/X.r19", "D/X.r20", "the carry raises the digit before"},
      {"D/X.r99", nullptr, "used up"},
      {"D/9", nullptr, "a carry never overwrites the folder separator"},
      {"D/", nullptr, "a path that names a folder has no variant"},
  };
  for (const auto& r : rows) {
    std::string p = native(r.in);
    bool ok = false;
    std::string out = testsupport::capture_stdout([&] { ok = renaming::next_free_name(run.log, &p); });
    EXPECT_EQ(ok, r.out != nullptr) << r.label;
    if (r.out) {
      EXPECT_EQ(p, native(r.out)) << r.label;
    } else {
      // Running out is reported by the function itself, so its callers print nothing more for it.
      EXPECT_EQ(out, "Out of temp filenames!\n") << r.label;
    }
  }
  std::string p = native("D/X.rom");
  int names = 0;
  (void)testsupport::capture_stdout([&] {
    while (renaming::next_free_name(run.log, &p)) ++names;
  });
  // .ro0 to .ro9 give ten names and .r10 to .r99 another ninety.
  EXPECT_EQ(names, 100);
}

TEST_F(Engine, DupesRunningOutLeavesTheFileAndCountsIt) {
  rename_mode();
  const std::string n = name_of(kAndrone);
  testsupport::make_dirs(at("CoCoRen"));
  testsupport::make_dirs(at("CoCoDupes"));
  put("CoCoRen/" + n + ".rom", "ren");
  // The duplicates are filled with the engine's own numbering: the plain name first, then each
  // variant until next_free_name gives up, 101 files in all.
  std::string dupe = native("CoCoDupes/") + n + ".rom";
  put(dupe, "d");
  (void)testsupport::capture_stdout([&] {
    while (renaming::next_free_name(log_, &dupe)) put(dupe, "d");
  });
  put("a.rom", "mine");
  // Running out of names is no failure of the call: it answers true, and the file simply stays.
  EXPECT_TRUE(run_quietly(kAndrone, "a.rom"));
  EXPECT_EQ(text_of("a.rom"), "mine");
  EXPECT_EQ(out_, native("File CoCoRen/") + n + ".rom already exists (Original: a.rom)\nOut of temp filenames!\n");
  EXPECT_EQ(count(kAndrone), 1);
}

// The first image is not logged, but it is counted: it is still had.
TEST_F(Engine, RenameFolderFailureSkipsTheFirstImageOnly) {
  options([](core::Settings& o) { o.mode.rename = o.logging.changes = true; });
  put("a.rom", "1");
  put("b.rom", "2");
  platform::fault_arm(platform::FaultOp::kMakeDir, 1, 28);
  // Only the call that meets the failed folder answers false.
  EXPECT_FALSE(run_quietly(kAndrone, "a.rom"));
  EXPECT_EQ(out_, "Error creating dir: 'CoCoRen'\n");
  EXPECT_EQ(count(kAndrone), 1);
  // Later images try anyway; the move fails for the missing folder.
  out_.clear();
  EXPECT_TRUE(run_quietly(kAndrone, "b.rom"));
  // The change is logged although the move fails, so a log line does not prove that the file has
  // moved.
  EXPECT_EQ(out_, "New: \"" + name_of(kAndrone) + "\"  Old: \"b\"\n");
  EXPECT_EQ(text_of("a.rom"), "1");
  EXPECT_EQ(text_of("b.rom"), "2");
  EXPECT_EQ(count(kAndrone), 2);
}

TEST_F(Engine, DupesFolderFailureKeepsTheFileAndCountsIt) {
  rename_mode();
  put("a.rom", "1");
  put("b.rom", "2");
  run_quietly(kAndrone, "a.rom");
  // The fault counts calls from the moment it is armed. CoCoRen was made by the first image and is
  // not made again, so the next folder call is the one for CoCoDupes.
  platform::fault_arm(platform::FaultOp::kMakeDir, 1, 28);
  out_.clear();
  EXPECT_FALSE(run_quietly(kAndrone, "b.rom"));
  EXPECT_EQ(out_, native("File CoCoRen/") + name_of(kAndrone) + ".rom already exists (Original: b.rom)\n" +
                      "Error creating dir: 'CoCoDupes'\n");
  EXPECT_EQ(text_of("b.rom"), "2");
  EXPECT_EQ(count(kAndrone), 2);
}

// A run remembers what it learnt: the duplicates folder, once made, is not
// made again, and neither the taken target nor the numbered names it found
// taken are tried again, so a further copy costs one move. A name taken
// meanwhile by someone else only moves the counter on.
TEST_F(Engine, CopiesAfterTheFirstCostOneMoveEach) {
  rename_mode();
  const std::string n = name_of(kAndrone);
  for (const char* f : {"a.rom", "b.rom", "c.rom", "d.rom"}) put(f, f);
  for (const char* f : {"a.rom", "b.rom", "c.rom"}) EXPECT_TRUE(run_quietly(kAndrone, f));
  // a.rom took the target, b.rom the plain duplicate name and c.rom the first number, so the next
  // number to try is .ro1.
  EXPECT_EQ(text_of("CoCoDupes/" + n + ".ro0"), "c.rom");

  put("CoCoDupes/" + n + ".ro1", "someone else's");
  // Were either folder made or an old name tried again, the armed faults
  // would hit that call and not the move that places the copy.
  platform::fault_arm(platform::FaultOp::kMakeDir, 1, 28);
  platform::fault_arm(platform::FaultOp::kMove, 2, 28);
  out_.clear();
  // The first move meets the foreign .ro1 and the second, to .ro2, fails with the armed error. The
  // call answers true and prints nothing about that failure, and the file stays.
  EXPECT_TRUE(run_quietly(kAndrone, "d.rom"));
  EXPECT_EQ(out_, testsupport::native("File CoCoRen/" + n + ".rom already exists (Original: d.rom)\n"));
  EXPECT_EQ(text_of("d.rom"), "d.rom") << "the second move call was not the one after the name taken meanwhile";
  EXPECT_EQ(text_of("CoCoDupes/" + n + ".ro1"), "someone else's");

  platform::reset_faults();
  EXPECT_TRUE(run_quietly(kAndrone, "d.rom"));
  // The failed move did not use up .ro2, so the same file gets it on the next try.
  EXPECT_EQ(text_of("CoCoDupes/" + n + ".ro2"), "d.rom");
}

// One row arms the first move call with an error and tells what is printed and where the file ends
// up.
struct MoveFault {
  const char* label;
  int error;
  const char* message;  // after the target path; "" when nothing is printed
  bool in_dupes;
};

TEST_F(Engine, MoveFaults) {
  const MoveFault faults[] = {
      {"access denied goes to the duplicates", platform::kErrAccessDenied, " already exists (Original: a.rom)\n",
       true},
      {"a cross-device failure leaves the file, unreported", 10018, "", false},
      {"a full disk leaves the file, unreported", 28, "", false},
  };
  for (const MoveFault& f : faults) {
    // Each row needs a fresh table and engine: counts would add up otherwise, and the engine would
    // remember targets and folders from the row before.
    log_.close();
    files_ = core::OutputFiles{};
    platform::reset_faults();
    table_ = database::KnownTable::built_in();
    engine_ = renaming::RenameEngine(&journal_);
    rename_mode();
    // A row whose move fails leaves a.rom behind, so it is removed before the next one is written.
    std::remove(at("a.rom").c_str());
    put("a.rom", "1");
    out_.clear();
    // Only the first move is hit, the one into CoCoRen. After an access-denied answer the second
    // move, into the duplicates, goes through.
    platform::fault_arm(platform::FaultOp::kMove, 1, f.error);
    EXPECT_TRUE(run_quietly(kAndrone, "a.rom")) << f.label;
    std::string target = native("CoCoRen/") + name_of(kAndrone) + ".rom";
    EXPECT_EQ(out_, *f.message ? "File " + target + f.message : "") << f.label;
    std::string dupe = "CoCoDupes/" + name_of(kAndrone) + ".rom";
    EXPECT_EQ(exists(dupe), f.in_dupes) << f.label;
    EXPECT_EQ(exists("a.rom"), !f.in_dupes) << f.label;
    // Even the denied row has no file at the target: the engine treats the name as taken without
    // looking for a file there.
    EXPECT_FALSE(exists(target)) << f.label;
    EXPECT_EQ(count(kAndrone), 1) << f.label;
    std::remove(at(dupe).c_str());
  }
}

// A folder that already exists is a success, but a file in its place is not. Parents are not made
// on the way, so a caller with a deeper path has to go level by level. Only the two failures
// print.
TEST_F(Engine, MakeFolderAnswers) {
  const std::string out = testsupport::capture_stdout([&] {
    EXPECT_TRUE(renaming::make_folder(journal_, "New").ok());
    EXPECT_TRUE(renaming::make_folder(journal_, "New").ok());
    put("File", "f");
    EXPECT_TRUE(renaming::make_folder(journal_, "File").is(platform::kErrAlreadyExists));
    EXPECT_FALSE(renaming::make_folder(journal_, native("Missing/Inner")).ok());
  });
  EXPECT_EQ(out, native("Error creating dir: 'File'\nError creating dir: 'Missing/Inner'\n"));
}

}  // namespace
