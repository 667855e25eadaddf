// Placeholder until this module is built.
#include "rename/changes_log.h"

namespace renaming {
void log_change(const char*, const char*) {}
}  // namespace renaming
