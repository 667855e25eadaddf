// Where a run keeps what it writes and reads beside the collection: found
// once at the start by the driver, then only read.
#pragma once

#include <string>
#include <vector>

namespace core {

struct RunPlaces {
  std::string start_dir;    // current folder at start; text outputs go here
  std::string program_dir;  // folder of the executable, ending in a separator
  // Where TrovInfo.cfg is looked for after the program folder, in order,
  // each ending in a separator.
  std::vector<std::string> config_dirs;
};

}  // namespace core
