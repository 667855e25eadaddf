// Audit reports over the known names and the info configuration.
#pragma once

#include <vector>

#include "config/info_config.h"
#include "core/message_log.h"
#include "core/options.h"

namespace config {

// The names audited, in table order; the caller owns the table they come
// from, so the audits need nothing above the configuration.
using AuditNames = std::vector<const char*>;

// audit2 reads `cfg` again when it could not be read at start.
void run_audits(core::MessageLog& log, const core::Settings& settings, InfoConfig* cfg, const AuditNames& names);
void report_pattern_matches(core::MessageLog& log, const InfoConfig& cfg, const AuditNames& names);  // audit5

}  // namespace config
