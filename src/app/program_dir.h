// The program folder: where TrovCoCo.db is kept and TrovInfo.cfg is looked
// for first. A copy kept in a folder of its own that can be written carries
// its state with it; an installed copy (below /usr or /opt), and one in a
// folder the user cannot write, keeps both files in a per-user state folder.
// TrovInfo.cfg is then looked for in the user's and the system's
// configuration folders.
#pragma once

#include <string>

#include "core/run_places.h"

namespace app {

// The folder of the executable at `exe_path`, ending in a separator; "" when
// the path names no folder. A program in the root folder gets the root.
std::string program_dir_of(const std::string& exe_path);

// The program folder for an executable in `exe_dir`: the state folder (made
// when missing) for an installed copy, else `exe_dir` while it can be
// written, else the state folder with a one-line notice on standard error.
std::string choose_program_dir(const std::string& exe_dir, bool installed);

// Sets the program folder and the configuration folders of this run.
void find_program_dir(core::RunPlaces* places);

}  // namespace app
