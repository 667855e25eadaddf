// The changes log CoCoLog.txt: old and new name of every identified image.
#pragma once

namespace renaming {

void log_change(const char* file_name, const char* known_name);

}  // namespace renaming
