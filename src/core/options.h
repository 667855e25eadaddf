// Command-line options: single words without dashes, recognised by their
// length and by letters at fixed positions. The parser has no I/O: it fills the
// Settings and collects the messages that the driver then shows.
#pragma once

#include <string>
#include <vector>

#include "core/system_tag.h"

namespace core {

// What the command line asks of a run, grouped by the parts of the program
// that read it. Filled once by parse_options and never changed afterwards:
// each part is handed the settings (or the group) it reads.
struct Settings {
  // The one mode of the run (count_modes), with its variants.
  struct Mode {
    bool rename = false;  // rename, move and inplace
    bool move = false;
    bool inplace = false;
    bool dirs = false;  // known images go into the configured pattern folders
    bool scan = false;
    bool list = false;
    bool audit = false;
    int mess_export = 0;  // 1: export mode; 2 marks a conflicting pair for the mode count
    bool banner_only = false;
    bool show_help = false;  // --help, -h, help: the help on standard output, no wait
    bool move_to_temp = false;
    bool undo = false;          // take back the last run of the journal of moves
    bool undo_preview = false;  // undo with list: only say what it would do
    bool preview = false;       // a moving run that only says what it would do
  } mode;
  struct Audits {
    bool audit1 = false, audit2 = false, audit3 = false, audit4 = false, audit5 = false;
  } audits;
  // How a known name is written out (name_forms.h).
  struct NameForms {
    bool sep = false;
    char sep_char = ' ';
    bool nosep = false;
    bool force63 = false;
    bool force_xbox = false;
  } names;
  struct Walking {
    bool scan_new = false;
    bool scan_dirs = false;
    bool list_dirs = false;
    bool deep = false;
  } walking;
  // The console, the message log and the changes log.
  struct Logging {
    bool quiet = false;
    bool log_msgs = false;
    bool changes = false;
    bool changes_reverse = false;
    bool changes_all = true;
  } logging;
  struct Reports {
    bool nodb = false;
    bool mess_full_names = false;
  } reports;
  std::string config_section = kDefaultSection;

  // Rename and list runs hand every identified image to the rename engine,
  // which in a list run only counts its copies for the reports.
  [[nodiscard]] bool counts_copies() const { return mode.rename || mode.list; }
  // A collector's list (MAME software list or Logiqx datafile) to use as the
  // known table instead of the built-in one; empty: the built-in table.
  std::string dat_file;
};

// The section name in brackets must fit this many bytes with its terminator.
constexpr size_t kConfigSectionSize = 128;

// Examines argv[1..argc-1] in order. Returns true when every argument was
// accepted; false at the first that was not (fields set so far stay set).
// Messages for the user are appended to `messages` in the order they arise.
[[nodiscard]] bool parse_options(int argc, const char* const* argv, Settings* opts,
                                 std::vector<std::string>* messages);

// Sum of the mode fields; exactly 1 is a runnable command line.
int count_modes(const Settings& opts);

}  // namespace core
