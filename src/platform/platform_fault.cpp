// Fault switch of the platform layer; unarmed it costs one branch per call.
#include "platform/platform_fault_internal.h"

namespace platform {
namespace {

struct FaultState {
  bool armed = false;
  int remaining[static_cast<int>(FaultOp::kCount)] = {};
  int error[static_cast<int>(FaultOp::kCount)] = {};
};
FaultState g_fault;

}  // namespace

void fault_arm(FaultOp op, int nth, int error) {
  int i = static_cast<int>(op);
  g_fault.remaining[i] = nth;
  g_fault.error[i] = error;
  g_fault.armed = true;
}

void reset_faults() { g_fault = FaultState{}; }

int fault_take(FaultOp op) {
  if (!g_fault.armed) return 0;
  int i = static_cast<int>(op);
  if (g_fault.remaining[i] <= 0) return 0;
  if (--g_fault.remaining[i] != 0) return 0;
  return g_fault.error[i];
}

}  // namespace platform
