// Placeholder until this module is built.
#include "scan/multipart.h"

namespace scan {
uint32_t join_multipart(const char*, uint32_t size) { return size; }
}  // namespace scan
