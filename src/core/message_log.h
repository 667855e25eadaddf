// The one way messages reach the console (standard output) and, with
// logmsgs, the message log file CoCoMsgs.txt in the start folder.
//
// The console never receives a control from data (see console_escape.h):
// names are shown through shown_name, and log_text shows any other control
// but the line end escaped. The message log is the console's transcript and
// gets the same text; the files that hold names as data (listing, changes
// log, reports) keep the bytes as they are.
#pragma once

#include <string>
#include <string_view>

#include "core/options.h"
#include "platform/platform.h"

namespace core {

// printf-style; a message of any length is written whole.
void log_message(const char* fmt, ...) TROV_PRINTF_FORMAT(1, 2);

// Writes text as it stands, never as a format (names are data).
void log_text(std::string_view text);

// A name as the console shows it: each control byte and code point, the line
// end included, and each byte that is not well-formed UTF-8, as \xNN with two
// lower-case hex digits (escape_console_text).
std::string shown_name(std::string_view name);

// What the console and the log show from here on: the run's logging
// settings (before this, every message is shown and none logged).
void start_message_log(const Settings::Logging& logging);
// Closes the message log if open (end of run).
void close_message_log();
void reset_message_log();

}  // namespace core
