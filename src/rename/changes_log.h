// The changes log CoCoLog.txt: old and new name of every identified image.
#pragma once

#include "core/message_log.h"
#include "core/options.h"

namespace renaming {

void log_change(core::MessageLog& log, const core::Settings& settings, const char* file_name, const char* known_name);

}  // namespace renaming
