// Internal to config/ and its tests: the per-name step of the parenthesis
// and bracket audits, so that a name the built-in table lacks can be tried.
#pragma once

#include "core/message_log.h"
#include "core/options.h"

namespace config {

// Prints every group of `name` opened by `open` and closed by `close`, one
// to a line (not under quiet), and "unmatched <open><close> <name>" when
// the depth does not come back to zero (also under quiet).
void audit_name_groups(core::MessageLog& log, const core::Settings::Logging& logging, const char* name, char open, char close);

}  // namespace config
