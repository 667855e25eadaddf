// Audit reports over the known names and the info configuration.
#pragma once

namespace config {

void run_audits();
void report_pattern_matches();  // audit5

}  // namespace config
