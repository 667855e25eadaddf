// Internal to the rename folder and its tests: name pieces and path checks
// that the engine, the changes log and the destination folders share.
#pragma once

#include <string>

namespace renaming {

// The extension of a bare file name as the identifier's finder sees it (from
// the last dot that is not the first character), or "" when it has none.
std::string file_extension(const char* file_name);
// The file name without that extension; a name without one is taken whole.
std::string file_stem(const char* file_name);

// False for a path with a ".." level: texts from the configuration file name
// folders below the rename folder, and must never lead out of it.
bool path_stays_below(const std::string& path);

}  // namespace renaming
