// The text form of the journal of moves, CoCoUndo.txt: one record a line,
// fields separated by one space, each line ending in "\n". Parsing and
// formatting only; no I/O, so tests and the fuzz target drive it from memory.
//
// Format notes:
//   run R MODE DATE TIME ARG...        a run that can move files begins
//   undo U R DATE TIME ARG...          undo U takes back run R
//   move R S FROM TO                   run R is about to move FROM to TO
//   move R S FROM TO SIZE VOLUME INDEX ... the file of that size and identity,
//                                      which a rename keeps
//   move R S FROM TO SIZE CRC          ... onto another file system: the file
//                                      of that size and CRC-32
//   try R S FROM TO                    ... onto a taken TO on another file
//                                      system: it fails, but may leave a
//                                      temporary copy in TO's folder
//   dir R S PATH                       ... to make the folder PATH
//   join R S PATH SIZE CRC             ... to write the joined image PATH
//   back U S RS                        undo U is about to move record RS back
//   where R VOLUME INDEX               run R ran in the folder of that
//                                      identity (its file system, its
//                                      number there)
//   link R PATH VOLUME INDEX           the folder PATH of run R's records
//                                      is a link to the folder of that
//                                      identity
//   done R S / fail R S                intent S of run R happened / did not
//   end R                              run R finished (an undo: it is whole)
//   lost R                             some of run R's records were not written
// R, U, S, RS, SIZE, VOLUME and INDEX are decimal, CRC is eight lower-case hex digits, DATE
// is YYYY-MM-DD and TIME HH:MM:SS (local). Paths are relative to the start
// folder with "/" between levels, or absolute for the temporary folder.
// Every byte outside "!" to "~", and "%", "\" and the double quote, is
// written as "%" and two upper-case hex digits, so a name with any byte (a
// new line included) stays on its line; an empty argument is written "".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal {

enum class RecordKind { kRun, kUndo, kMove, kTry, kDir, kJoin, kBack, kDone, kFail, kEnd, kLost, kWhere, kLink };

struct JournalRecord {
  RecordKind kind = RecordKind::kRun;
  uint32_t run = 0;   // the run the record belongs to (done/fail: the intent's)
  uint32_t seq = 0;   // intents, done, fail
  uint32_t of = 0;    // undo: the run taken back; back: the record moved back
  std::string from;   // move and try: the old path
  std::string to;     // move and try: the new path; dir and join: the path made; link: the link
  uint32_t size = 0;  // join
  uint32_t crc = 0;   // join
  std::string mode;   // run
  std::string date, time;
  std::vector<std::string> args;  // run and undo: the command line's words
  // move: the file moved (`marked`: its size and identity; `has_crc`: its
  // size and CRC-32); where: the start folder's identity; link: its
  // folder's.
  bool marked = false;
  bool has_crc = false;
  uint32_t mark_crc = 0;
  uint64_t mark_size = 0;
  uint64_t mark_volume = 0;
  uint64_t mark_index = 0;
  uint32_t line = 0;              // 1-based line of the journal it came from
};

// Escapes one field; paths are given with the platform's separator.
std::string escape_field(std::string_view text);
std::string escape_path(std::string_view path);

// The record as one line, "\n" included.
std::string format_record(const JournalRecord& r);

struct ParseContext;

// Reads a journal line by line, each line checked against the ones before.
class RecordReader {
 public:
  explicit RecordReader(const std::string& absolute_root);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  // One line without its "\n": true with `*r` filled for a record that fits,
  // false with `*refusal` set for one that does not (an empty line: false,
  // and `*refusal` empty).
  bool take(std::string_view line, uint32_t line_no, JournalRecord* r, std::string* refusal);
  // The refusal of a last line that has no line end.
  static std::string cut_short(uint32_t line_no);

 private:
  std::string root_;
  ParseContext* context_;
};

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
  bool gap = false;     // an intent's number skips one: a record is missing
  bool has_where = false;  // the start folder's identity was recorded
  uint64_t where_volume = 0;
  uint64_t where_index = 0;
  uint32_t intent_count = 0;
  size_t header = 0;    // index of the header in the records
  std::vector<size_t> intents;
};

struct JournalIndex {
  std::vector<RunInfo> runs;  // in the order of their headers
  std::map<uint64_t, Outcome> outcomes;  // by (run << 32 | seq)
  uint32_t last_run = 0;      // the highest run number
  std::map<uint32_t, size_t> run_at;  // run -> its place in `runs`
};

// Adds one record (at `at` of the caller's records) to the index. A
// `summary` keeps only what tells the runs apart (their headers, counts and
// ends), not where their records are nor their outcomes.
void index_add(const JournalRecord& r, size_t at, bool summary, JournalIndex* out);


// Sorts the records of a parsed journal by run.
void index_journal(const std::vector<JournalRecord>& records, JournalIndex* out);
Outcome outcome_of(const JournalIndex& index, uint32_t run, uint32_t seq);
const RunInfo* find_run(const JournalIndex& index, uint32_t run);

// The file name of the journal in the start folder.
const char* journal_file_name();

}  // namespace journal
