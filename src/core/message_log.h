// The one way messages reach the console (standard output) and, with
// logmsgs, the message log file CoCoMsgs.txt in the start folder.
#pragma once

#include <string_view>

namespace core {

// printf-style; a message of any length is written whole.
void log_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes text as it stands, never as a format (names are data).
void log_text(std::string_view text);

// Closes the message log if open (end of run).
void close_message_log();
void reset_message_log();

}  // namespace core
