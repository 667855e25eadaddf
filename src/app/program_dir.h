// The program folder: where TrovInfo.cfg is read and TrovCoCo.db kept. It is
// the executable's own folder while that can be written, so a copy kept in a
// folder of its own carries its state with it; an installed copy (in a
// folder the user cannot write) keeps both files in a per-user state folder.
#pragma once

#include <string>

namespace app {

// The folder of the executable at `exe_path`, ending in a separator; "" when
// the path names no folder. A program in the root folder gets the root.
std::string program_dir_of(const std::string& exe_path);

// Sets program_dir for this run. When the executable's folder cannot be
// written and the per-user state folder (made when missing) can, that one is
// used and a one-line notice on standard error names it.
void find_program_dir();

}  // namespace app
