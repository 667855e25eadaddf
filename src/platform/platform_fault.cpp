// Fault and stop switches of the platform layer; unarmed they cost a counter
// increment and one branch per call.
#include "platform/platform_fault_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The call counters are atomic: the walk's reading threads open files too.
struct FaultState {
  bool armed = false;
  std::atomic<int> remaining[static_cast<int>(FaultOp::kCount)] = {};
  int error[static_cast<int>(FaultOp::kCount)] = {};
  std::atomic<int> calls[static_cast<int>(FaultOp::kCount)] = {};
  long mutations = 0;
  long stop_at = 0;  // 0: the stop switch is off
  bool skip_sync = false;
};
FaultState g_fault;

// Where TROV_COUNT_MUTATIONS asked for the count; written at exit.
std::string g_count_path;

void fault_write_count() {
  std::FILE* f = std::fopen(g_count_path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "%ld\n", g_fault.mutations);
  std::fclose(f);
}

}  // namespace

void fault_arm(FaultOp op, int nth, int error) {
  int i = static_cast<int>(op);
  g_fault.remaining[i] = nth;
  g_fault.error[i] = error;
  g_fault.armed = true;
}

void reset_faults() {
  g_fault.armed = false;
  for (int i = 0; i < static_cast<int>(FaultOp::kCount); ++i) {
    g_fault.remaining[i] = 0;
    g_fault.error[i] = 0;
    g_fault.calls[i] = 0;
  }
  g_fault.mutations = 0;
  g_fault.stop_at = 0;
}

int fault_take(FaultOp op) {
  int i = static_cast<int>(op);
  ++g_fault.calls[i];
  if (!g_fault.armed) return 0;
  if (g_fault.remaining[i].load() <= 0) return 0;
  if (--g_fault.remaining[i] != 0) return 0;
  return g_fault.error[i];
}

int fault_calls(FaultOp op) { return g_fault.calls[static_cast<int>(op)]; }

void fault_mutation() {
  ++g_fault.mutations;
  // _Exit, not exit: a stop must leave the disk exactly as a kill would,
  // without flushing streams or running exit handlers.
  if (g_fault.stop_at != 0 && g_fault.mutations >= g_fault.stop_at) std::_Exit(kStopExitCode);
}

long fault_mutations() { return g_fault.mutations; }

int fault_open(const char* mode, bool* writes) {
  *writes = std::strpbrk(mode, "wa+") != nullptr;
  if (int f = fault_take(*writes ? FaultOp::kOpenWrite : FaultOp::kOpenRead)) return f;
  if (*writes) fault_mutation();
  return 0;
}

bool fault_skip_sync() { return g_fault.skip_sync; }

void fault_stop_at(long nth) { g_fault.stop_at = nth > 0 ? g_fault.mutations + nth : 0; }

void fault_arm_from_environment() {
  if (const char* v = std::getenv("TROV_STOP_AT")) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno == 0 && end != v && *end == '\0' && n > 0) fault_stop_at(n);
  }
  if (const char* v = std::getenv("TROV_SKIP_SYNC")) g_fault.skip_sync = std::string(v) == "1";
  const char* path = std::getenv("TROV_COUNT_MUTATIONS");
  if (path && *path && g_count_path.empty()) {
    g_count_path = path;
    std::atexit(fault_write_count);
  }
}

}  // namespace platform
