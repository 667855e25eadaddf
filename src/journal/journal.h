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
#include <string>
#include <vector>

namespace journal {

// A move or folder that was not made because its intent could not be
// written: the run made no change it could not take back.
constexpr int kErrNotRecorded = 20001;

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
[[nodiscard]] bool begin_run(const char* mode, const std::vector<std::string>& args, const std::string& absolute_root);
// A preview of a moving run instead: no journal is written and no lock
// taken. The platform's view of the tree takes every move and folder (see
// platform::view_begin), and each one made there is said, with its paths
// as a journal would record them: "Would move %s to %s\n", "Would make
// folder %s\n", "Would write %s\n" for a joined image.
void begin_preview(const std::string& start_dir);
// True in a preview.
bool previewing();

// The end record, then the data synced to disk; closes the journal.
void end_run();

// platform::move_file and platform::make_dir with their intent and outcome
// recorded. Once an intent could not be written, kErrNotRecorded and nothing
// is done.
[[nodiscard]] int move_file(const std::string& from, const std::string& to);
[[nodiscard]] int make_dir(const std::string& path);

// The joined image of a multi-part set, `size` bytes at `bytes`, about to be
// written to `path`: the intent's number (0 when none was written), which
// `note_outcome` confirms with the result of writing it.
[[nodiscard]] uint32_t note_join(const std::string& path, const uint8_t* bytes, uint32_t size);
void note_outcome(uint32_t seq, int rc);

// What became of the claim of a move across file systems that a stop left
// holding `source` (see platform::move_claim_path): there was none, it got
// its name back, or it stays because the name is taken (which is said).
// Never recorded: it only puts back what the stopped move had changed.
enum class ClaimFate { kNone, kRestored, kKept };
ClaimFate restore_claim(const std::string& source);

void reset_journal();

}  // namespace journal
