// Internal to the platform layer, its tests and the program's entry: a
// switch that makes the Nth call of one kind fail with a chosen error, and a
// switch that stops the whole process at its Nth mutating call, so tests can
// drive the program through full disks, taken targets, vanished files and
// kills at every point of a run without a real disk or a stopwatch.
//
// Stop switch, as the real binary arms it from its environment (read once,
// by fault_arm_from_environment(), which main calls first):
//
//   TROV_STOP_AT=N          N >= 1: the Nth mutating call ends the process
//                           before it reaches the system, with _Exit(86)
//                           (kStopExitCode): no flush of buffered output, no
//                           exit handlers, no cleanup, like a kill. Anything
//                           else (unset, 0, not a number) leaves it disarmed.
//   TROV_COUNT_MUTATIONS=F  at a normal exit the number of mutating calls the
//                           run made is written to file F as decimal digits
//                           and a new line. A run stopped by TROV_STOP_AT
//                           writes nothing.
//
//   TROV_SKIP_SYNC=1        every sync (of a stream, a folder, a move's copy,
//                           the journal) is skipped, though still counted
//                           where it counts. A stop tears the process, not
//                           the power: what was written is in the page cache
//                           either way, so sweeps of hundreds of whole runs
//                           prove the same without waiting for the disk.
//
// So a test counts M with TROV_COUNT_MUTATIONS, then runs with TROV_STOP_AT
// from 1 to M: stop N leaves the disk as calls 1..N-1 left it.
//
// Mutating calls, each counted once, in the order the run makes them:
//  - make_dir, remove_file, replace_file; remove_leftover when something is
//    there to remove;
//  - open_file with a mode that writes ("w", "a", "+"), and
//    open_append_stream: the open that creates or truncates; the writes, the
//    close and the syncs of the stream (write_stream, close_stream,
//    close_append_stream, sync_folder) are not counted, but the cut of a
//    given-up append in close_append_stream is;
//  - move_file: the no-replace rename (or, where the file system lacks it,
//    its hard link and its unlink, two calls); across file systems then:
//    the no-replace rename of the source to its claim name (as above), each
//    attempt to create the temporary copy (or link), each write into it,
//    its fsync, the no-replace rename onto the final name (as above), the
//    removal of the claim, and when the move is given up the unlink of the
//    temporary or of the copy and the rename that gives the claim back its
//    name;
//  - restore_move_claim: its rename (as above);
//  - remove_move_temporaries: each unlink;
//  - remove_dir; open_append; each append_bytes (one record or a few, in one
//    write); its sync_append is not counted.
// Reading, listing, stat and changing folders never count.
//
// Call faults (in-process tests only): fault_arm() makes the Nth call of one
// kind fail with the given error before it reaches the system. Both switches
// and all counters are cleared by reset_faults().
#pragma once

namespace platform {

// kWrite counts every write_stream, close_stream, sync_folder and
// append_bytes call, and in close_append_stream the close and then the cut.
// kMoveAcross: the Nth move_file takes the way across file systems as if its
// first rename had found the target on another one.
enum class FaultOp { kOpenRead, kOpenWrite, kMove, kMakeDir, kList, kDir, kWrite, kMoveAcross, kCount };

// Exit status of a process stopped by the stop switch.
constexpr int kStopExitCode = 86;

// Arms a fault: the `nth` call (1 = the next one) of `op` fails with `error`.
void fault_arm(FaultOp op, int nth, int error);
// Disarms every fault and the stop switch, and clears every counter.
void reset_faults();
// Called by the layer at each operation: the error to fail with, or 0.
int fault_take(FaultOp op);
// How many calls of `op` were made since the last reset, failed ones too.
int fault_calls(FaultOp op);

// Called by the layer right before each mutating system call; ends the
// process there when the stop switch is due.
void fault_mutation();
// Mutating calls made since the last reset.
long fault_mutations();
// The switch's part of opening a stream in `mode`: the fault to fail with, or
// 0; an open that writes (`*writes`) is a counted mutating call.
int fault_open(const char* mode, bool* writes);
// Arms the stop switch: the `nth` mutating call from now (1 = the next one)
// ends the process. 0 disarms it.
void fault_stop_at(long nth);
// Reads TROV_STOP_AT, TROV_COUNT_MUTATIONS and TROV_SKIP_SYNC (above).
void fault_arm_from_environment();
// True when TROV_SKIP_SYNC asked for syncs to be skipped.
bool fault_skip_sync();

}  // namespace platform
