// Internal to the rename folder and its tests: the path check that the
// engine and the destination folders share.
#pragma once

#include <string>

namespace renaming {

// False for a path with a ".." level: texts from the configuration file name
// folders below the rename folder, and must never lead out of it.
bool path_stays_below(const std::string& path);

}  // namespace renaming
