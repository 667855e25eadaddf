// The run driver: command line to exit status.
#pragma once

namespace app {

// Runs the program; always returns 0.
int run_trov(int argc, const char* const* argv);

// Fills program_dir from the executable's path.
void find_program_dir();

}  // namespace app
