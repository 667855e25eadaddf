// Placeholder until this module is built.
#include "scan/walker.h"

namespace scan {
int walk_folder(const char*) { return 0; }
bool has_noscan_marker() { return false; }
int dispatch_file(const char*, uint64_t) { return 1; }
void read_plain_file(const char*, uint64_t) {}
}  // namespace scan
