// The text form of the journal of moves, CoCoUndo.txt: one record a line,
// fields separated by one space, each line ending in "\n". Parsing and
// formatting only; no I/O, so tests and the fuzz target drive it from memory.
//
// Format notes:
//   run R MODE DATE TIME ARG...        a run that can move files begins
//   undo U R DATE TIME ARG...          undo U takes back run R
//   move R S FROM TO                   run R is about to move FROM to TO
//   try R S FROM TO                    ... onto a taken TO on another file
//                                      system: it fails, but may leave a
//                                      temporary copy in TO's folder
//   dir R S PATH                       ... to make the folder PATH
//   join R S PATH SIZE CRC             ... to write the joined image PATH
//   back U S RS                        undo U is about to move record RS back
//   done R S / fail R S                intent S of run R happened / did not
//   end R                              run R finished (an undo: it is whole)
//   lost R                             some of run R's records were not written
// R, U, S, RS and SIZE are decimal, CRC is eight lower-case hex digits, DATE
// is YYYY-MM-DD and TIME HH:MM:SS (local). Paths are relative to the start
// folder with "/" between levels, or absolute for the temporary folder.
// Every byte outside "!" to "~", and "%", "\" and the double quote, is
// written as "%" and two upper-case hex digits, so a name with any byte (a
// new line included) stays on its line; an empty argument is written "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal {

enum class RecordKind { kRun, kUndo, kMove, kTry, kDir, kJoin, kBack, kDone, kFail, kEnd, kLost };

struct JournalRecord {
  RecordKind kind = RecordKind::kRun;
  uint32_t run = 0;   // the run the record belongs to (done/fail: the intent's)
  uint32_t seq = 0;   // intents, done, fail
  uint32_t of = 0;    // undo: the run taken back; back: the record moved back
  std::string from;   // move and try: the old path
  std::string to;     // move and try: the new path; dir and join: the path made
  uint32_t size = 0;  // join
  uint32_t crc = 0;   // join
  std::string mode;   // run
  std::string date, time;
  std::vector<std::string> args;  // run and undo: the command line's words
  uint32_t line = 0;              // 1-based line of the journal it came from
};

// Escapes one field; paths are given with the platform's separator.
std::string escape_field(std::string_view text);
std::string escape_path(std::string_view path);

// The record as one line, "\n" included.
std::string format_record(const JournalRecord& r);

// Reads a whole journal. Every line that is not one whole, consistent record
// is refused with a message for the user in `messages` (and left out):
// unreadable text, a line cut short, a record of a run with no header, a
// second intent under one number, a confirmation of no intent, a path that
// leads out of the collection. Absolute paths are taken only below
// `absolute_root` (the temporary folder, with its final separator; empty:
// none). Paths come back with the platform's separator.
void parse_journal(std::string_view text, const std::string& absolute_root,
                   std::vector<JournalRecord>* records, std::vector<std::string>* messages);

// What became of an intent.
enum class Outcome { kNone, kDone, kFailed };

// One run of the journal: its header and its intents in the order written.
struct RunInfo {
  uint32_t run = 0;
  bool is_undo = false;
  uint32_t of = 0;      // an undo: the run it takes back
  bool ended = false;   // the end record was written
  bool lost = false;    // some records were not written
  size_t header = 0;    // index of the header in the records
  std::vector<size_t> intents;
};

struct JournalIndex {
  std::vector<RunInfo> runs;  // in the order of their headers
  std::vector<std::pair<uint64_t, Outcome>> outcomes;  // by (run << 32 | seq), sorted
  uint32_t last_run = 0;      // the highest run number
};

// Sorts the records of a parsed journal by run.
void index_journal(const std::vector<JournalRecord>& records, JournalIndex* out);
Outcome outcome_of(const JournalIndex& index, uint32_t run, uint32_t seq);
const RunInfo* find_run(const JournalIndex& index, uint32_t run);

// The file name of the journal in the start folder.
const char* journal_file_name();

}  // namespace journal
