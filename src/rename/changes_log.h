// The changes log CoCoLog.txt: old and new name of every identified image.
#pragma once

#include <string_view>

#include "core/message_log.h"
#include "core/options.h"

namespace renaming {

void log_change(core::MessageLog& log, const core::Settings& settings, std::string_view file_name,
                std::string_view known_name);

}  // namespace renaming
