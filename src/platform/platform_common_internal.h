// Internal to the platform layers: what the POSIX and Win32 layers share.
#pragma once

#include <string>

namespace platform {

// A move across file systems copies under a temporary name until the copy
// is whole: how many numbered names it tries, and the k-th of them
// (is_move_temporary() in platform.h knows them all).
constexpr int kMoveTemporaryTries = 1000;
std::string move_temporary_name(int k);

// The terminal under the status line, one per system. `stream` is 1
// (standard output) or 2 (standard error).
bool term_is_terminal(int stream);
// Replaces the line of standard error's terminal that the cursor is on
// with `text`, cut to the terminal's width; the cursor ends after the text.
void term_put_line(const std::string& text);
// Blanks that line and puts the cursor at its start.
void term_clear_line();

}  // namespace platform
