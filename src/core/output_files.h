// Naming, placing, opening and writing of every output file. Names
// containing ".db" live in the program folder; all others in the start
// folder with ".txt" added, falling back to the home folder with a notice.
//
// Every write of an output file is checked. A file that the run rewrites
// (the reports, the have state) is written under a temporary name beside it
// and takes the old one's place only when it is whole and on the disk, so a
// full disk keeps the old file; a file the run appends to is cut back, after
// a failed write, to its length before that append began, so it never ends
// in part of a record. Either way the user is told once per file, with the
// system's reason. Outputs are never written through a link that stands at
// their name. The first time a run writes into a folder it removes the
// temporaries of rewrites that a stopped run left there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "core/run_places.h"

namespace core {

class MessageLog;

// Where one run's outputs go and what the run has done to them; the run owns
// it beside its message log, which every output tells its failures through.
struct OutputFiles {
  RunPlaces places;
  // A preview run's outputs: each opens, takes its bytes and closes as if
  // written, and no file is made, changed or removed.
  bool preview = false;
  // A run with a list keeps its have state under this name (set once, before
  // any output is opened); empty: the built-in table's.
  std::string state_name;
  std::set<std::string> told;      // files whose failure has been told this run
  std::set<std::string> swept;     // folders (and kinds) already rid of stale rewrites this run
  std::set<std::string> cut_told;  // appended files whose cut has been told
};

// Opens an output file by base name and fopen mode; null when it cannot.
// Readers use it; writers use OutputFile below, which checks every write.
std::FILE* open_output_file(MessageLog& log, const char* name, const char* mode);

// The path open_output_file would try first for `name`.
std::string output_file_path(const OutputFiles& files, const char* name);

// The temporary name a rewrite goes to, beside the file it replaces.
constexpr const char kRewriteSuffix[] = ".new";

// An output file being written, owned by the routine that writes it.
struct OutputFile {
  std::FILE* file = nullptr;
  std::string path;       // the file as the user knows it, for the message
  std::string temp_path;  // a rewrite's temporary name; empty for appending
  bool failed = false;    // a write failed: told, nothing more is written
  uint64_t start_length = 0;  // an append's file when opened: where a failure cuts it back to
  bool imagined = false;  // a preview's: opened and written to nothing, never failing
  MessageLog* log = nullptr;  // the run's, which a failure is told through; set when opened
};

// Opens `name` for appending; when neither the start folder nor the home
// folder takes it, says so and returns false.
[[nodiscard]] bool output_open_append(MessageLog& log, const char* name, OutputFile* out);
// Opens the temporary file of a rewrite of `name`; the old file is not
// touched until output_close. False (told) when it cannot be opened.
[[nodiscard]] bool output_open_rewrite(MessageLog& log, const char* name, OutputFile* out);
// Writes bytes; a failure is told and ends the writing of this file.
void output_put(OutputFile* out, std::string_view bytes);
// Closes the file. A rewrite is synced and moved over the old file only
// when every byte got there (the have state's folder is synced as well);
// otherwise the temporary file goes and the old file stays. An append that
// failed is cut back to its length when opened, and the cut is told. True
// when everything written is in place.
bool output_close(OutputFile* out);
// Gives up a rewrite without a word: the temporary file goes, the old stays.
void output_discard(OutputFile* out);

// Removes, once a run, the temporaries that a stopped rewrite left where the
// outputs live (the reports' beside the collection, the have state's in the
// program folder), a line each. The first opening of an output for writing
// does it anyway; the message log does it before its own opening, so that
// those lines reach the log too.
void remove_stale_rewrites(MessageLog& log);

// Tells, once per file and run, that `path` could not be written and why:
// on standard error and through log_text, so it is seen even when one of
// the two is redirected.
void report_write_failure(MessageLog& log, const std::string& path, platform::Status code);
// The same with the program's own reason.
void report_write_failure(MessageLog& log, const std::string& path, const std::string& reason);

const char* scan_listing_name();  // CoCoScan
const char* dupes_name();         // CoCoDupes
const char* ren_name();           // CoCoRen
const char* have_name();          // CoCoHave
const char* miss_name();          // CoCoMiss
const char* log_name();           // CoCoLog
const char* msgs_name();          // CoCoMsgs
std::string fixdat_name();        // CoCoMiss.dat, beside CoCoMiss.txt
// The have-state file of this run: TrovCoCo.db for the built-in table; for
// a collector's list one of its own named after the list's file, so that no
// list's run changes what the built-in table's or another list's remember.
std::string have_state_name(const OutputFiles& files);
// The have-state name of a list file, "TrovCoCo-NAME.db" with NAME its file
// name without the folder or extension, kept to letters, digits, '-' and '_'.
std::string list_state_name(const std::string& list_file);

}  // namespace core
