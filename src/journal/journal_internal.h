// Internal to the journal folder and its tests: reading the journal back,
// the journal of an undo itself, and the test for a move stopped midway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_format.h"
#include "platform/platform.h"

namespace journal {

// The journal of the start folder (the current folder), read in two passes:
// `summary` indexes every run (headers, counts and ends only), then the
// records of the runs that `choose` picks from it are kept in `records` and
// indexed in `index`. False when there is none or it cannot be read; the
// first refused lines (and a count of the rest) go to `messages`, when given.
[[nodiscard]] bool load_journal(const std::string& absolute_root,
                                std::set<uint32_t> (*choose)(const JournalIndex& summary), JournalIndex* summary,
                                std::vector<JournalRecord>* records, JournalIndex* index,
                                std::vector<std::string>* messages);

// True when the journal in the folder `start` is a link: it is neither read
// nor written then.
bool journal_is_link(const std::string& start);

// The CRC-32 and size of a stream's bytes to its end; the stream is closed.
// False when it is null or cannot be read whole.
bool crc_of_stream(std::FILE* f, uint32_t* crc, uint64_t* size);

// The links to folders that a run's records pass through, as the run found
// them: link path -> the identity of the folder it led to. A path that names
// a link twice, with two identities, is kept with none, so it is refused.
struct RunLinks {
  std::map<std::string, platform::FileIdentity> to;
  std::set<std::string> doubtful;
};
// The links recorded for `run` among `records`.
RunLinks links_of(const std::vector<JournalRecord>& records, uint32_t run);

// One path of a record, reached beneath the folder it belongs to (the start
// folder; the temporary folder for an absolute path), never through a link
// but those its run recorded, and those only while they still lead to the
// folder they led to then.
struct Place {
  platform::UniqueBeneathFolder folder;  // the path's folder
  std::deque<platform::UniqueBeneathFolder> held;  // the folders on the way, kept open
  std::string name;                // its last level
  platform::NameFacts facts;       // what that name is now (a link is not followed)
  platform::Status refused;        // kErrLink or kErrOutside: the record is passed over
  platform::Status error;          // why the folder did not open
  bool reached = false;            // the folder is open and the name was looked at
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();
};
// False when the place cannot be reached: `refused` says when that is
// because of the path itself rather than a folder that is missing.
bool find_place(const std::string& path, const std::string& start, const std::string& absolute_root,
                const RunLinks& links, Place* out);
// Why a record whose path was refused is passed over, for its message.
const char* place_refusal(platform::Status refused);
// Says that another moving run holds the journal's lock, so this one stops
// before it changes anything (a failure for the exit status).
void say_locked_out(core::MessageLog& log);
// restore_claim for a path a journal names: the claim is looked for and
// given its name back only in the folder `at` reached beneath its own, and
// `at`'s facts then describe the name given back.
ClaimFate restore_claim_at(core::MessageLog& log, Place* at, const std::string& source);

// Opens the journal for undo `run` of run `of`, writing its header. False
// (with the message shown) when it cannot be written.
[[nodiscard]] bool begin_undo(Journal& journal, uint32_t run, uint32_t of, const std::vector<std::string>& args);
// The intent of the undo to move record `record_seq` back: its number, 0
// when nothing was written.
[[nodiscard]] uint32_t note_back(Journal& journal, uint32_t record_seq);

// True when `copy` is what a move of `source` left behind before it could
// remove the source: one file under two names (a link whose old name was not
// dropped yet), or on another file system a file with the same bytes.
// Two distinct files on one file system are never that: a move there is a
// rename, which makes no copy.
bool is_leftover_copy(const std::string& source, const std::string& copy);

// True when `source` has a claim to give back, for a preview.
bool has_claim(const std::string& source);

// True when `path` names a file or a folder.
bool path_exists(const std::string& path);

// True when the folder lists `path`'s last name exactly, byte for byte.
bool listed_exactly(const std::string& path);

// True when `a` and `b` are one entry of one folder under two spellings: a
// file system that ignores letter case (Windows') finds "a.rom" and "A.rom"
// alike. Two links of one file are two entries, and so not this.
bool one_entry(const std::string& a, const std::string& b);

}  // namespace journal
