// The run driver through the real binary: usage, refusal and banner paths,
// and where each text goes.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testsupport::count_of;
using testsupport::Sandbox;

// The tests join these texts in the order the program prints them and mostly compare a whole
// stream with EXPECT_EQ, so one changed space or newline in the program's output fails many tests
// at once.
const std::string kBanner =
    "TrovCoCo: collection keeper for Color Computer cartridges V 0.999.5 BETA\n"
    "*** Free software: check every result before you rely on it ***\n";
// The leading newline is part of the text: after kBanner, which ends its own line, it shows as a
// blank line. The 72 is the same total that faults_test.cpp expects in "of 72 known", so a change
// to the number of entries touches both files.
const std::string kStats = "\nStats: 72 entries, 57 redumps, 1 hacks/trainers, 2 bad/overdumps\n";
const std::string kBox =
    "TrovCoCo (V0.999.5 BETA)\n"
    "Join the CoCo collectors' group and share what you find\n"
    "https://trovcoco.example.org/\n";
// Printed after kUsage on stderr, so the reason for the refusal is the last thing shown.
const std::string kRefusal =
    "Cannot use more than one of 'scan', 'list' or 'rename'\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

// The "Hit ENTER" line sits in the middle of the text with a space before its newline. The whole
// text is expected whether the wait ends by ENTER or by end of input.
const std::string kUsage =
    "Usage: TrovCoCo\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]|undo[ list]\n"
    "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]\n\n"
    "rename     = Rename files\n"
    "move       = Move files\n"
    "scan       = Generate listing of all files [w/dirs]\n"
    "scannew    = Generate listing of unknown files [w/dirs]\n"
    "list       = Lists files you have/need without renaming [w/dirs]\n"
    "audit      = Various reports (audit1 audit2 etc)\n"
    "inplace    = Renames files in same dir, not making 'Ren' dir\n"
    "changes    = Log rename/move operations (- reverses)\n"
    "changesnew = Log rename/move operations that change a filename\n"
    "dirs       = Rename/move to dirs using Trovinfo.cfg info\n"
    "quiet      = Suppress most non-error messages\n"
    "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n"
    "deep       = Adds more detail to SCAN + SCAN known files\n"
    "force63    = Force all filenames into Joliet CD format\n"
    "forcexbox  = Force all filenames into XBOX FATX format\n"
    "logmsgs    = Log all msgs to file\n"
    "undo       = Take back the last rename/move run ('undo list' only shows it)\n"
    "Hit ENTER to continue \n"
    "Several output files are created depending on selected options:\n"
    "\n"
    "TrovCoCo.db  = database of scanned ROMs\n"
    "CoCoMiss     = ROMs missing (if in rename/move/list mode)\n"
    "CoCoHave     = ROMS present (if in rename/move/list mode)\n"
    "CoCoScan     = log of 'scan' and 'scannew'\n"
    "CoCoLog      = log of 'changes' and 'changesnew'\n"
    "CoCoMsgs     = log of all program msgs\n"
    "Trov_ZIP     = log of ZIP errors\n"
    "Trov_RAR     = log of RAR errors\n"
    "CoCoUndo     = journal of rename/move runs, for 'undo'\n"
    "\n";

// No file may appear anywhere but the program's own copy.
void expect_nothing_written(const Sandbox& sb) {
  EXPECT_TRUE(testsupport::snapshot_tree(sb.work_dir()).empty());
  EXPECT_TRUE(testsupport::snapshot_tree(sb.home_dir()).empty());
  // The single entry is the program's own copy; a have-state file written beside it, for example,
  // would make the size 2.
  EXPECT_EQ(testsupport::snapshot_tree(sb.prog_dir()).size(), 1u);
}

// The streams are captured separately, which pins the split: banner and statistics on stdout,
// usage alone on stderr.
TEST(Driver, NoArgumentsShowsUsageAndStatistics) {
  Sandbox sb;
  auto r = sb.run({}, "");  // end of input ends the wait for ENTER
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + kStats);
  EXPECT_EQ(r.err, kUsage);
  expect_nothing_written(sb);
}

TEST(Driver, EnterEndsTheWait) {
  Sandbox sb;
  auto r = sb.run({}, "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, kUsage);
}

// The valid word "list" comes first, yet no listing may run: the complaint precedes the banner,
// and no report may be left behind.
TEST(Driver, UnknownOptionNamesItThenShowsUsage) {
  Sandbox sb;
  auto r = sb.run({"list", "bogus"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\n\nOption 'bogus' is unknown\n\n" + kBanner + kStats);
  EXPECT_EQ(r.err, kUsage);
  expect_nothing_written(sb);
}

// "quiet" is already in force when "bogus" is reached. Compared with the test above, the complaint
// and the statistics disappear from stdout, while the banner and the usage still appear.
TEST(Driver, QuietBeforeUnknownOptionSilencesMessages) {
  Sandbox sb;
  auto r = sb.run({"quiet", "bogus"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, kUsage);
}

TEST(Driver, ConflictingModesAreRefused) {
  const std::vector<std::vector<std::string>> pairs = {
      {"list", "rename"}, {"scan", "move"},   {"list", "inplace"},  {"rename", "sepn"},
      {"sep_", "nosep"},  {"dirs", "inplace"}, {"move", "inplace"}, {"audit", "messlists"},
  };
  for (const auto& p : pairs) {
    // A new sandbox for each pair keeps a file left by one run from failing the check of the next.
    Sandbox sb;
    auto r = sb.run(p);
    EXPECT_EQ(r.exit_code, 0) << p[0] << " " << p[1];
    // Here the banner moves to stderr with the usage and the refusal, so a script that captures
    // stdout gets an empty string.
    EXPECT_EQ(r.out, "") << p[0] << " " << p[1];
    EXPECT_EQ(r.err, kBanner + kUsage + kRefusal) << p[0] << " " << p[1];
    expect_nothing_written(sb);
  }
}

// The "version" word sends the banner to stdout, so stderr must not repeat it; compare the plain
// refusals above, where stderr starts with kBanner.
TEST(Driver, RefusalWithBannerOptionPutsTheBannerOnStdout) {
  Sandbox sb;
  auto r = sb.run({"version", "list"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, kUsage + kRefusal);
}

TEST(Driver, BannerOnlyPrintsTheBannerAndNothingElse) {
  Sandbox sb;
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nGames\n");  // never read
  auto r = sb.run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "");
}

TEST(Driver, HelpAndVersionPrintToStdoutAndNeverWait) {
  // The flag picks the expectation: true for the long help text, false for the banner alone.
  struct Row {
    std::vector<std::string> words;
    bool help;
  };
  const std::vector<Row> rows = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"help"}, true},
      {{"HELP"}, true},
      {{"--help", "list"}, true},  // help wins over any mode
      {{"list", "-h"}, true},
      {{"--version"}, false},
  };
  std::string first_help;
  for (const Row& row : rows) {
    Sandbox sb;
    // The newline lets a run that wrongly waits finish anyway, so the fault shows up as text on
    // stderr and not as a hang.
    auto r = sb.run(row.words, "\n");  // no "Hit ENTER" prompt may appear on stderr
    EXPECT_EQ(r.exit_code, 0) << row.words[0];
    EXPECT_EQ(r.err, "") << row.words[0];
    expect_nothing_written(sb);
    if (!row.help) {
      EXPECT_EQ(r.out, kBanner) << row.words[0];
      continue;
    }
    // This is a starts-with test: output shorter than the banner also compares unequal.
    EXPECT_EQ(r.out.compare(0, kBanner.size(), kBanner), 0) << row.words[0];
    // The first help row supplies the reference text, and each later spelling must match it byte
    // for byte, so "HELP" or "list -h" cannot print a variant.
    if (first_help.empty()) first_help = r.out;
    EXPECT_EQ(r.out, first_help) << row.words[0];
  }
}

// The help names every word the program takes, where its files live, the
// exit status and the hazard of mistyped words, and leaves nothing out
// that the older usage text had.
TEST(Driver, HelpCoversEveryWordAndWhereFilesLive) {
  Sandbox sb;
  const auto r = sb.run({"--help"});
  const char* const words[] = {
      "rename", "move", "inplace", "list", "listd", "scan", "scand", "scannew", "scannewd", "audit",
      "audit5", "messlists", "messcrcfull", "moveit", "undo", "undo list", "version", "--version", "help",
      "-h", "changes", "changes-", "changesnew", "changesnew-", "quiet", "logmsgs", "dirs", "deep",
      "sepX", "nosep", "force63", "forcexbox", "nodb", "config NAME", "dat FILE", "convert"};
  // A word counts where it stands alone, not inside a longer one.
  auto names = [&](const std::string& w) {
    // These are the characters allowed on either side of a word. "scan" inside "scand" is rejected
    // because 'd' follows it, and "version" inside "--version" because '-' precedes it.
    const std::string before = " (", after = " ,)\n";
    // A rejected match moves the search on by one character, so a later standalone use is still
    // found.
    for (size_t at = r.out.find(w); at != std::string::npos; at = r.out.find(w, at + 1)) {
      const size_t end = at + w.size();
      // The bounds checks come before the indexing they protect. A word at the very start or end
      // of the output does not count, as it lacks a neighbour on one side.
      if (at > 0 && before.find(r.out[at - 1]) != std::string::npos && end < r.out.size() &&
          after.find(r.out[end]) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  for (const char* w : words) EXPECT_TRUE(names(w)) << w;
  // These are plain substring searches, including the line break in "2 for a refused\ncommand
  // line", so rewrapping the help text can fail the test without a change of wording.
  const char* const facts[] = {
      "$XDG_STATE_HOME/TrovCoCo/", "~/.local/state/TrovCoCo/", "%LOCALAPPDATA%\\TrovCoCo\\",
      "$XDG_CONFIG_HOME/TrovCoCo/", "~/.config/TrovCoCo/", "/etc/TrovCoCo/", "%APPDATA%\\TrovCoCo\\",
      "below /usr or /opt", "CoCoUndo.txt", "CoCoMiss.txt", "Trov_RAR.txt", "TROVCOCO_STATUS=1",
      "2 for a refused\ncommand line", "a mistyped word can select a mode"};
  for (const char* f : facts) EXPECT_TRUE(testsupport::has(r.out, f)) << f;
  EXPECT_FALSE(testsupport::has(r.out, "Hit ENTER"));
}

// Unlike "--help", which wins over a mode, "--version" next to one is refused.
TEST(Driver, VersionWithAModeIsRefusedLikeTheVersionWord) {
  Sandbox sb;
  auto r = sb.run({"--version", "list"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, kUsage + kRefusal);
}

TEST(Driver, WalkModeShowsTheInformationBoxOnceOnStderr) {
  Sandbox sb;
  auto r = sb.run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_of(r.err, kBox), 1u);
  EXPECT_EQ(r.err, kBanner + kBox);
  // This prefix belongs to the box only, since the banner has a colon after the name, so it
  // detects a box on stdout even if the rest of its text differs.
  EXPECT_EQ(count_of(r.out, "TrovCoCo (V"), 0u);
  EXPECT_NE(r.out.find(kStats), std::string::npos);
  EXPECT_NE(r.out.find(testsupport::native("Scanning ./*.rom.ccc\n")), std::string::npos);
}

TEST(Driver, LogMsgsCopiesMessagesToTheStartFolder) {
  Sandbox sb;
  auto r = sb.run({"logmsgs", "scan"});
  std::string log = testsupport::read_text(sb.work("CoCoMsgs.txt"));
  // The same statistics must be in both places: logging copies the messages and does not divert
  // them.
  EXPECT_NE(log.find(kStats), std::string::npos);
  EXPECT_NE(r.out.find(kStats), std::string::npos);
}

TEST(Driver, ReturnsToTheStartFolderAndExitsZeroInEveryMode) {
  for (const char* mode : {"list", "scan", "rename", "audit", "messlists", "inplace", "move"}) {
    Sandbox sb;
    auto r = sb.run({mode});
    EXPECT_EQ(r.exit_code, 0) << mode;
    EXPECT_EQ(count_of(r.err, kBox), 1u) << mode;
  }
}

// The exit status scripts ask for with TROVCOCO_STATUS=1: 2 for a command
// line that is refused, 1 for a run that could not do something it tried,
// 0 otherwise; without the opt-in every one of them is 0.
TEST(Driver, ExitStatusOnRequestTellsRefusalsAndFailures) {
  const struct {
    const char* label;
    std::vector<std::string> words;
    bool ren_is_a_file;     // CoCoRen taken by a file: the folder cannot be made
    bool miss_unwritable;   // CoCoMiss.txt cannot be written here nor at home
    // The status expected with the opt-in; the same row is run again without it and must then give
    // 0.
    int status;
    // The default lets rows that need no lock leave out the last value.
    bool journal_locked = false;  // another moving run holds the journal
  } cases[] = {
      {"an unknown word", {"list", "bogus"}, false, false, 2},
      {"two modes", {"list", "rename"}, false, false, 2},
      {"no mode", {"quiet"}, false, false, 2},
      {"CoCoRen not made", {"rename"}, true, false, 1},
      {"a report not written", {"list"}, false, true, 1},
      {"another run holds the folder", {"rename"}, false, false, 1, true},
      {"an undo while another run holds the folder", {"undo"}, false, false, 1, true},
      {"a clean run", {"rename"}, false, false, 0},
      {"help", {"--help"}, false, false, 0},
  };
  for (const auto& c : cases) {
    for (const bool opted_in : {true, false}) {
      Sandbox sb;
      // One image with a known checksum gives the rename rows something to move, so a blocked
      // folder or journal really gets in the way.
      testsupport::write_file(sb.work("androne.rom"), testsupport::make_image(4096, testsupport::known_crc(1)));
      if (c.ren_is_a_file) testsupport::write_text(sb.work("CoCoRen"), "not a folder\n");
      if (c.miss_unwritable) {
        // The rewrite's temporary name is taken by a folder in both places.
        testsupport::make_dirs(sb.work("CoCoMiss.txt.new"));
        // Reports fall back to the home folder when the work folder fails, so both places must be
        // blocked before the report counts as not written.
        testsupport::make_dirs(sb.home_dir() + platform::kSep + "CoCoMiss.txt.new");
      }
      // Declared outside the if so that the lock outlives that block and is still held while the
      // program runs.
      platform::UniqueFileLock held;
      if (c.journal_locked) {
        // The journal must exist before it can be locked, and an empty one records no earlier run.
        testsupport::write_text(sb.work("CoCoUndo.txt"), "");
        // An assertion, because without the lock the row would test an ordinary run.
        ASSERT_EQ(platform::lock_file(sb.work("CoCoUndo.txt"), &held).code(), platform::kOk);
      }
      std::vector<std::string> env;
      if (opted_in) env.push_back("TROVCOCO_STATUS=1");
      const auto r = sb.run(c.words, "", "", env);
      if (c.journal_locked) held.reset();
      // For "two modes" this expects 2 with the variable set and 0 without it.
      EXPECT_EQ(r.exit_code, opted_in ? c.status : 0) << c.label << (opted_in ? " (opted in)" : "") << "\n" << r.out;
    }
  }
}

}  // namespace
