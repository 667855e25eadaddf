// Internal to the platform layer and its tests: a switch that makes the Nth
// call of one kind fail with a chosen error, so tests can drive the program
// through full disks, taken targets and vanished files without a real disk.
#pragma once

namespace platform {

enum class FaultOp { kOpenRead, kOpenWrite, kMove, kMakeDir, kList, kDir, kCount };

// Arms a fault: the `nth` call (1 = the next one) of `op` fails with `error`.
void fault_arm(FaultOp op, int nth, int error);
// Disarms every fault and clears the call counters.
void reset_faults();
// Called by the layer at each operation: the error to fail with, or 0.
int fault_take(FaultOp op);

}  // namespace platform
