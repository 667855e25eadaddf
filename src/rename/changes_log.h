// The changes log CoCoLog.txt: old and new name of every identified image.
#pragma once

#include "core/options.h"

namespace renaming {

void log_change(const core::Settings& settings, const char* file_name, const char* known_name);

}  // namespace renaming
