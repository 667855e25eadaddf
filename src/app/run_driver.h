// The run driver: command line to exit status.
#pragma once

namespace app {

// Runs the program. Returns 0, or with TROVCOCO_STATUS=1 in the
// environment: 2 for a refused command line, 1 when the run could not do
// something it tried (a folder made, a file moved, written or read).
int run_trov(int argc, const char* const* argv);

}  // namespace app
