/*
 * Prints the program's banner, a short usage screen and the full help. The usage and help entry
 * points both start with the banner; the usage path then writes its option table, pauses for a
 * line of input and finishes with the list of output files, while the help path writes one fixed
 * text and returns. Apart from the usage banner, whose stream the caller picks, the usage path
 * writes to standard error, and the help goes wholly to the caller's stream. Nothing is kept
 * between calls and failed writes are not reported. The short table and the long help are
 * independent texts, so a change to one does not reach the other.
 */
#include "app/usage.h"

#include <cstring>

#include "core/options.h"
#include "core/system_tag.h"

namespace app {

// Writes to the given stream and does not flush it, so a caller that mixes streams has to take
// care of the order itself.
void print_banner(std::FILE* out) {
  std::fprintf(out, "%s: collection keeper for Color Computer cartridges V %s\n", core::kProgramName, core::kVersionText);
  std::fprintf(out, "*** Free software: check every result before you rely on it ***\n");
}

namespace {

// The usage lines and the help table.
void usage_lines(std::FILE* out) {
  // The program name is padded to eight characters and cut at eight.
  char prog[9];
  // Eight characters and the closing zero fill the nine bytes exactly. A five-letter name gets
  // three spaces, a ten-letter one loses its last two letters. The fixed width matters for the tab
  // that follows: "Usage: " and the name take 15 columns, so the tab stops at column 16, where the
  // two tabs of the second line also end.
  std::snprintf(prog, sizeof prog, "%-8.8s", core::kProgramName);
  std::fprintf(out,
               "Usage: %s\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]%s\n"
               "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]",
               prog, "|undo[ list]");
  // The format above ends without a newline: the first one here closes its line, the second leaves
  // a blank line before the table.
  std::fputs("\n\n", out);
  // Each row carries its own newline, because fputs adds none. The loop below takes its bounds
  // from the array, so a row can be added without changing a count.
  static const char* const kHelp[] = {
      "rename     = Rename files\n",
      "move       = Move files\n",
      "scan       = Generate listing of all files [w/dirs]\n",
      "scannew    = Generate listing of unknown files [w/dirs]\n",
      "list       = Lists files you have/need without renaming [w/dirs]\n",
      "audit      = Various reports (audit1 audit2 etc)\n",
      "inplace    = Renames files in same dir, not making 'Ren' dir\n",
      "changes    = Log rename/move operations (- reverses)\n",
      "changesnew = Log rename/move operations that change a filename\n",
      "dirs       = Rename/move to dirs using Trovinfo.cfg info\n",
      "quiet      = Suppress most non-error messages\n",
      "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n",
      "deep       = Adds more detail to SCAN + SCAN known files\n",
      "force63    = Force all filenames into Joliet CD format\n",
      "forcexbox  = Force all filenames into XBOX FATX format\n",
      "logmsgs    = Log all msgs to file\n",
      "undo       = Take back the last rename/move run ('undo list' only shows it)\n",
  };
  for (const char* line : kHelp) std::fputs(line, out);
}

// The list of output files that follows the wait.
void output_file_lines(std::FILE* out) {
  std::fputs("Several output files are created depending on selected options:\n", out);
  std::fputs("\n", out);
  char db_name[128];
  // Joined here on each call because the table below is static: a row pointing at this local
  // buffer would be left dangling once the function returned.
  std::snprintf(db_name, sizeof db_name, "%s%s%s", core::kFamilyWord, core::kSystemTag, ".db");
  struct FileLine {
    const char* suffix;  // null: the name is fixed
    const char* fixed;
    const char* text;
  };
  // A row names its file in one of three ways: a suffix is put after the system tag, a fixed name
  // is used as it stands, and a row with both null stands for the database name built above.
  static const FileLine kFiles[] = {
      {nullptr, nullptr, "= database of scanned ROMs\n"},
      {"Miss", nullptr, "= ROMs missing (if in rename/move/list mode)\n"},
      {"Have", nullptr, "= ROMS present (if in rename/move/list mode)\n"},
      {"Scan", nullptr, "= log of 'scan' and 'scannew'\n"},
      {"Log", nullptr, "= log of 'changes' and 'changesnew'\n"},
      {"Msgs", nullptr, "= log of all program msgs\n"},
      {nullptr, "Trov_ZIP", "= log of ZIP errors\n"},
      {nullptr, "Trov_RAR", "= log of RAR errors\n"},
      {"Undo", nullptr, "= journal of rename/move runs, for 'undo'\n"},
  };
  for (const FileLine& f : kFiles) {
    char name[128];
    // The suffix is tested first, so it would win in a row that set both. With a tag of "CoCo",
    // "Miss" gives "CoCoMiss"; the list shows names without the .txt that the full help gives.
    if (f.suffix) {
      std::snprintf(name, sizeof name, "%s%s", core::kSystemTag, f.suffix);
    } else {
      std::snprintf(name, sizeof name, "%s", f.fixed ? f.fixed : db_name);
    }
    // Pads to 13 columns so the descriptions line up: "Trov_ZIP" has eight characters and gets
    // five spaces. A longer name is not cut, it pushes its description to the right.
    std::fprintf(out, "%-13s%s", name, f.text);
  }
  std::fputs("\n", out);
}

}  // namespace

void print_usage(std::FILE* banner_out) {
  print_banner(banner_out);
  // Standard output may be buffered while standard error is not; without this flush a banner sent
  // to standard output could appear after the usage lines.
  std::fflush(stdout);
  usage_lines(stderr);
  std::fputs("Hit ENTER to continue ", stderr);
  // The prompt has no newline, so a line-buffered stream could hold it back while the program
  // already waits.
  std::fflush(stderr);
  char answer[16];
  // What is typed is not used; the read only makes the pause. At end of input or on a read error
  // fgets returns null at once and the rest is still printed, so a run without a keyboard does not
  // hang here. At most 15 characters are taken, and the rest of a longer line stays in standard
  // input.
  if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = '\0';
  std::fputs("\n", stderr);
  output_file_lines(stderr);
}

// File and program names are spelled out in this text, not built from the core constants as in the
// usage screen, so a change to those constants has to be made here by hand. The raw string starts
// with a newline, which leaves a blank line after the banner, and it would end at the first
// closing parenthesis directly followed by a double quote.
void print_help(std::FILE* out) {
  print_banner(out);
  // One text for every platform, so the help has the same bytes on each;
  // where Windows keeps a file elsewhere, both places are named.
  static const char kHelp[] = R"(
Usage: TrovCoCo MODE [WORD...]
Run it in the folder that holds the collection. Words have no dashes and
may be in any letter case; exactly one mode is given.

Modes:
  rename        rename known images into CoCoRen under their canonical names
  move          move known images into CoCoRen under their own names
  inplace       rename known images where they are, without CoCoRen
  list, listd   count what you have and miss, change nothing (d: sub-folders)
  scan, scand   append every image to CoCoScan.txt (d: with sub-folders)
  scannew, scannewd
                the same, only images that are not in the table
  audit, audit1 ... audit5
                reports: long names, unmatched names, parentheses, brackets,
                pattern counts (audit is audit1)
  messlists     print the table as a MESS CRC list on standard output
  messcrcfull   the same, keeping names whole (year and bad-dump tag left in)
  moveit        move every image found, known or not, from this folder and
                its sub-folders into ~/temp/ (one flat folder, a taken name
                gets a leading _); also appends to CoCoScan.txt
  undo          take back the last rename, inplace, move or moveit run
  undo list     show what undo would do, change nothing
  version       print the banner only (also --version)
  help          print this help (also --help and -h)
  convert       only says that this system cannot be converted, and is refused

Words that go with a mode:
  changes, changes-        log every rename to CoCoLog.txt (-: old name first)
  changesnew, changesnew-  log only the renames that change a name
  quiet         suppress most messages
  logmsgs       copy every message to CoCoMsgs.txt
  dirs          sort renamed images into the folders that TrovInfo.cfg names
  deep          scannew lists known images too
  sepX          replace spaces in new names by the character X (sep_)
  nosep         remove spaces from new names
  force63       force names into the Joliet CD form (63 characters)
  forcexbox     force names into the XBOX FATX form (42 characters)
  nodb          neither read nor write TrovCoCo.db
  config NAME   read the section [NAME] of TrovInfo.cfg instead of [CoCo]
  dat FILE      use the collector's list FILE (a MAME software list or a
                Logiqx datafile) as the known table instead of the built-in
                one: its roms at their sizes, proved by their SHA-1 (or MD5)
                where it gives one; the run keeps its own TrovCoCo-FILE.db
                and writes the missing roms to CoCoMiss.dat as well
  preview       with rename, move, inplace or moveit: print every move and
                folder the run would make and the counts it would report,
                and change nothing (no file, report, state or journal)

Words are recognised by a few letters at fixed places, not as whole words,
so a mistyped word can select a mode: "mode" is move, "rant" is rename.
Add "preview" to see first what a run would do; "undo" takes the last run
back.

Files:
  TrovCoCo.db   which known images earlier runs found. Beside the program
                while its folder can be written; else, and always for a copy
                installed below /usr or /opt, in $XDG_STATE_HOME/TrovCoCo/
                (~/.local/state/TrovCoCo/; Windows: %LOCALAPPDATA%\TrovCoCo\)
  TrovInfo.cfg  image extensions and folder patterns. Read from the folder
                of TrovCoCo.db, else $XDG_CONFIG_HOME/TrovCoCo/ (by default
                ~/.config/TrovCoCo/), else /etc/TrovCoCo/ (Windows:
                %APPDATA%\TrovCoCo\)
  CoCoMiss.txt CoCoHave.txt CoCoDupesG.txt CoCoDupesL.txt CoCoScan.txt
  CoCoLog.txt CoCoMsgs.txt Trov_ZIP.txt Trov_RAR.txt CoCoMiss.dat
                reports and logs, in the folder the run started in (in the
                home folder when that one cannot be written)
  CoCoUndo.txt  the journal of moves that undo reads, in the start folder
  CoCoRen/ CoCoDupes/
                the folders renamed images and second copies go to

On a terminal, a run whose walk goes on past a second shows its progress on
one line of standard error, erased at the end.

Exit status: 0. With TROVCOCO_STATUS=1 in the environment: 2 for a refused
command line, 1 when the run could not do something it tried (make a
folder, move, write or read a file), else 0.
)";
  // Written with fputs because the text holds percent signs, as in %APPDATA%, which a printf
  // format would take for conversions.
  std::fputs(kHelp, out);
}

}  // namespace app
