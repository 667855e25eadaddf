// The journal of moves: every run that can move a file appends to
// CoCoUndo.txt in the start folder what it is about to do and what came of
// it, so `undo` can take the run back exactly, even after a crash.
//
// Each intent is handed to the operating system (one write, no buffer of
// ours) before the move it describes, and confirmed after it; the journal is
// made durable once, at the end of the run. While no journal is open (list
// and scan runs, tests of the engine alone) the calls below are plain
// platform calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/message_log.h"
#include "platform/platform.h"

namespace journal {

// A move or folder that was not made because its intent could not be
// written: the run made no change it could not take back.
constexpr int kErrNotRecorded = 20001;

// One run's journal: its file, its lock and what it has learnt. The run owns
// it and hands it to every call below; it closes the file and lets the lock
// go when it goes.
struct Journal {
  explicit Journal(core::MessageLog& run_log) : log(&run_log) {}
  ~Journal();
  Journal(Journal&&) = default;
  Journal& operator=(Journal&&) = default;

  core::MessageLog* log;  // the run's, never null: what the journal says goes there
  platform::UniqueAppendFile file;
  bool have_file = false;
  bool open = false;
  bool failed = false;  // a write failed: said once, nothing more is written
  bool stopped = false;  // ... midway through the run: no more moves are made
  platform::UniqueFileLock lock;  // held from the run's start to its end; let go after `file` closes
  bool undo = false;    // the journal of an undo
  bool preview = false;  // nothing is written: the moves go to the platform's view
  uint32_t run = 0;
  uint32_t seq = 0;
  std::string start_dir;  // the current folder when the journal began
  // The current folder as last read, and its file system, kept until the
  // walk changes folders; the name caches below are relative to it.
  std::string cwd;
  uint64_t cwd_volume = 0;
  uint64_t cwd_changes = ~0ull;
  // Outcomes go out with the next record: one write instead of two per
  // move. A lost outcome only leaves its move unconfirmed, which the undo
  // judges from the disk.
  std::string pending;
  std::unordered_set<std::string> taken;    // names this run knows to be taken
  std::unordered_set<std::string> folders;  // folders this run knows to exist
  std::unordered_set<std::string> looked_at;  // record folders checked for links
  std::map<std::string, bool, std::less<>> other_volume;  // target folder -> on another file system
};

// Begins the journal of a run in `mode` ("rename", "inplace", "move",
// "moveit") with the command line's words, under a lock on the journal that
// the run holds to its end. After the header is written, a cross-file-system
// move that the last run with moves left half done is settled: a source it
// left under its claim name gets its name back, and one whose copy is
// complete under the new name is removed (the move is finished).
// `absolute_root` is the temporary folder: the one place outside the start
// folder that records may name. A journal that cannot be written is reported
// once; the run goes on without it. False (said in one line) when another run
// holds the lock: this run must change nothing.
[[nodiscard]] bool begin_run(Journal& journal, std::string_view mode, const std::vector<std::string>& args, const std::string& absolute_root);
// A preview of a moving run instead: no journal is written and no lock
// taken. The platform's view of the tree takes every move and folder (see
// platform::view_begin), and each one made there is said, with its paths
// as a journal would record them: "Would move %s to %s\n", "Would make
// folder %s\n", "Would write %s\n" for a joined image.
void begin_preview(Journal& journal, const std::string& start_dir);
// True in a preview.
bool previewing(const Journal& journal);

// The end record, then the data synced to disk; closes the journal.
void end_run(Journal& journal);

// platform::move_file and platform::make_dir with their intent and outcome
// recorded. Once an intent could not be written, kErrNotRecorded and nothing
// is done.
[[nodiscard]] platform::Status move_file(Journal& journal, const std::string& from, const std::string& to);
[[nodiscard]] platform::Status make_dir(Journal& journal, const std::string& path);

// The joined image of a multi-part set, `size` bytes at `bytes`, about to be
// written to `path`: the intent's number (0 when none was written), which
// `note_outcome` confirms with the result of writing it.
[[nodiscard]] uint32_t note_join(Journal& journal, const std::string& path, const uint8_t* bytes, uint32_t size);
void note_outcome(Journal& journal, uint32_t seq, platform::Status rc);

// What became of the claim of a move across file systems that a stop left
// holding `source` (see platform::move_claim_path): there was none, it got
// its name back, or it stays because the name is taken (which is said).
// Never recorded: it only puts back what the stopped move had changed.
enum class ClaimFate { kNone, kRestored, kKept };
ClaimFate restore_claim(core::MessageLog& log, const std::string& source);

}  // namespace journal
