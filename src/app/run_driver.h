// The run driver: command line to exit status.
#pragma once

namespace app {

// Runs the program; always returns 0.
int run_trov(int argc, const char* const* argv);

}  // namespace app
