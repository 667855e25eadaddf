// Banner, usage and help texts.
#pragma once

#include <cstdio>

namespace app {

void print_banner(std::FILE* out);
// Banner (to `banner_out`), usage, help, the wait for ENTER on standard
// input, and the list of output files.
void print_usage(std::FILE* banner_out);
// Banner and the complete help (every word, where files live, the exit
// status), all to `out`, with no wait (for --help, -h and help).
void print_help(std::FILE* out);

}  // namespace app
