// Placeholder until this module is built.
#include "config/audits.h"

namespace config {
void run_audits() {}
void report_pattern_matches() {}
}  // namespace config
