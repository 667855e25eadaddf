// Command-line options: single words without dashes, recognised by their
// length and by letters at fixed positions. The parser has no I/O: it fills a
// RunOptions and collects the messages that the driver then shows.
#pragma once

#include <string>
#include <vector>

namespace core {

struct RunOptions {
  bool rename = false;
  bool move = false;
  bool inplace = false;
  bool scan = false;
  bool scan_new = false;
  bool scan_dirs = false;
  bool list = false;
  bool list_dirs = false;
  bool audit = false;
  bool audit1 = false, audit2 = false, audit3 = false, audit4 = false, audit5 = false;
  int mess_export = 0;  // 1: export mode; 2 marks a conflicting pair for the mode count
  bool mess_full_names = false;
  bool banner_only = false;
  bool show_help = false;  // --help, -h, help: the help on standard output, no wait
  bool move_to_temp = false;
  bool deep = false;
  bool dirs = false;
  bool changes = false;
  bool changes_reverse = false;
  bool changes_all = true;
  bool quiet = false;
  bool log_msgs = false;
  bool sep = false;
  char sep_char = ' ';
  bool nosep = false;
  bool nodb = false;
  bool force63 = false;
  bool force_xbox = false;
  bool undo = false;          // take back the last run of the journal of moves
  bool undo_preview = false;  // undo with list: only say what it would do
  bool preview = false;  // a moving run that only says what it would do
  std::string config_section = "[CoCo]";
  // A collector's list (MAME software list or Logiqx datafile) to use as the
  // known table instead of the built-in one; empty: the built-in table.
  std::string dat_file;
};

// The section name in brackets must fit this many bytes with its terminator.
constexpr size_t kConfigSectionSize = 128;

// Examines argv[1..argc-1] in order. Returns true when every argument was
// accepted; false at the first that was not (fields set so far stay set).
// Messages for the user are appended to `messages` in the order they arise.
[[nodiscard]] bool parse_options(int argc, const char* const* argv, RunOptions* opts,
                                 std::vector<std::string>* messages);

// Sum of the mode fields; exactly 1 is a runnable command line.
int count_modes(const RunOptions& opts);

// The options of this run: set once by the driver, read everywhere.
const RunOptions& run_options();
void set_run_options(const RunOptions& opts);
void reset_run_options();

}  // namespace core
