// Run state shared by the driver, the walker and the rename engine.
#pragma once

#include <string>
#include <vector>

namespace core {

struct RunState {
  std::string start_dir;    // current folder at start; text outputs go here
  std::string program_dir;  // folder of the executable, ending in a separator
  // Where TrovInfo.cfg is looked for after the program folder, in order,
  // each ending in a separator.
  std::vector<std::string> config_dirs;
  // Something the run tried could not be done (a folder made, a file moved,
  // written or read); it was told where it happened.
  bool had_failure = false;
};

const RunState& run_state();
void set_start_dir(const std::string& dir);
void set_program_dir(const std::string& dir);
void set_config_dirs(const std::vector<std::string>& dirs);
void mark_run_failure();
void reset_run_state();

}  // namespace core
