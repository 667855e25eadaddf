// Placeholder until this module is built.
#include "scan/identify.h"

namespace scan {
void identify_image(uint32_t, uint32_t, const char*) {}
bool is_accepted_size(uint32_t) { return false; }
void close_scan_listing() {}
void reset_identify() {}
}  // namespace scan
