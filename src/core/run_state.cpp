/*
 * Holds one record for the whole process, changed only through the functions here.
 */
#include "core/run_state.h"

namespace core {
namespace {
RunState g_run;
}  // namespace

const RunState& run_state() { return g_run; }
void set_start_dir(const std::string& dir) { g_run.start_dir = dir; }
void set_program_dir(const std::string& dir) { g_run.program_dir = dir; }
void set_config_dirs(const std::vector<std::string>& dirs) { g_run.config_dirs = dirs; }
void mark_run_failure() { g_run.had_failure = true; }
// The only way back from a marked failure; the folders are emptied too.
void reset_run_state() { g_run = RunState{}; }

}  // namespace core
