/*
 * Writes the program's banner, usage, help table and list of output files as plain text. Two entry
 * points share the same two helpers: one sends everything to the caller's stream without pausing,
 * the other splits its text between the standard streams and waits for a key line. The waiting one
 * takes its banner stream from the shared run options, so core::set_run_options must have run
 * before it.
 */
#include "app/usage.h"

#include <cstring>

#include "core/options.h"
#include "core/system_tag.h"

namespace app {

void print_banner(std::FILE* out) {
  std::fprintf(out, "%s: collection keeper for Color Computer cartridges V %s\n", core::kProgramName, core::kVersionText);
  std::fprintf(out, "*** Free software: check every result before you rely on it ***\n");
}

namespace {

// The usage lines and the help table.
void usage_lines(std::FILE* out) {
  // The program name is padded to eight characters and cut at eight.
  char prog[9];
  std::snprintf(prog, sizeof prog, "%-8.8s", core::kProgramName);
  // "Usage: " is 7 characters and the name 8, so the tab moves from column 15 to 16, where the
  // second line's two tabs also land with 8-wide tab stops.
  std::fprintf(out,
               "Usage: %s\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]%s\n"
               "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]",
               prog, "|undo[ list]");
  std::fputs("\n\n", out);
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
  std::snprintf(db_name, sizeof db_name, "%s%s%s", core::kFamilyWord, core::kSystemTag, ".db");
  // A set suffix wins and is put after kSystemTag; otherwise `fixed` is the whole name, and a row
  // with both null gets db_name.
  struct FileLine {
    const char* suffix;  // null: the name is fixed
    const char* fixed;
    const char* text;
  };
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
    if (f.suffix) {
      std::snprintf(name, sizeof name, "%s%s", core::kSystemTag, f.suffix);
    } else {
      std::snprintf(name, sizeof name, "%s", f.fixed ? f.fixed : db_name);
    }
    // Pads short names to 13 columns, so "Trov_ZIP" (8) gets five spaces; a longer name is not cut
    // and pushes its text right.
    std::fprintf(out, "%-13s%s", name, f.text);
  }
  std::fputs("\n", out);
}

}  // namespace

void print_usage() {
  print_banner(core::run_options().banner_only ? stdout : stderr);
  // The banner may sit in stdout's buffer while the rest goes to stderr; flushing here keeps it
  // ahead of the usage when both reach one terminal.
  std::fflush(stdout);
  usage_lines(stderr);
  std::fputs("Hit ENTER to continue ", stderr);
  std::fflush(stderr);
  char answer[16];
  // The answer itself is ignored. At end of input fgets returns null at once, so a run without a
  // keyboard still gets the file list.
  if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = '\0';
  std::fputs("\n", stderr);
  output_file_lines(stderr);
}

void print_help(std::FILE* out) {
  print_banner(out);
  usage_lines(out);
  // Stands where print_usage has its prompt. Flushing `out` is left to the caller; run_trov does
  // it in driver_finish.
  std::fputs("\n", out);
  output_file_lines(out);
}

}  // namespace app
