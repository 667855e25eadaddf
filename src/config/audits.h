// Audit reports over the known names and the info configuration.
#pragma once

#include <vector>

#include "core/options.h"

namespace config {

// The names audited, in table order; the caller owns the table they come
// from, so the audits need nothing above the configuration.
using AuditNames = std::vector<const char*>;

void run_audits(const core::Settings& settings, const AuditNames& names);
void report_pattern_matches(const AuditNames& names);  // audit5

}  // namespace config
