// The undo mode: takes back the most recent run of the journal that has not
// been undone, or only says what that would do.
#pragma once

#include <string>
#include <vector>

#include "core/message_log.h"

namespace journal {

// Works in the start folder (the current folder). Every file goes back to
// its old name with the no-replace move; a taken old name keeps the file
// where it is. `args` are the command line's words for the undo's own
// header; `absolute_root` is the temporary folder, the one place outside the
// start folder that records may name. With `preview` nothing is changed and
// nothing written. Returns the count of files restored (or that would be).
int run_undo(core::MessageLog& log, bool preview, const std::vector<std::string>& args, const std::string& absolute_root);

}  // namespace journal
