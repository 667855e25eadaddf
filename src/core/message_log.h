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
#include "core/output_files.h"
#include "platform/platform.h"

namespace core {

// One run's console and message log: what it shows and logs (before it is
// started, every message is shown and none logged), the log file once a
// message opens it, and whether anything the run tried failed. The run owns
// it with the output files it writes through; messages come from the run's
// own thread only.
class MessageLog {
 public:
  explicit MessageLog(OutputFiles& files) : files_(files) {}
  ~MessageLog() { close(); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // What the console and the log show from here on: the run's logging settings.
  void start(const Settings::Logging& logging) { logging_ = logging; }
  // Closes the message log if open (end of run).
  void close();
  // Writes text as it stands, never as a format (names are data).
  void text(std::string_view raw);

  OutputFiles& files() { return files_; }
  const OutputFiles& files() const { return files_; }

  // Something the run tried could not be done (a folder made, a file moved,
  // written or read); it was told where it happened.
  void mark_failure() { had_failure_ = true; }
  bool had_failure() const { return had_failure_; }

 private:
  OutputFiles& files_;
  Settings::Logging logging_;
  OutputFile out_;
  // Set while the log is being opened or closed: the fallback notice of that
  // very opening, or the failure told at the close, is itself a message and
  // must not start a second opening.
  bool busy_ = false;
  bool had_failure_ = false;
};

// printf-style; a message of any length is written whole.
void log_message(MessageLog& log, const char* fmt, ...) TROV_PRINTF_FORMAT(2, 3);

// Writes text as it stands, never as a format (names are data).
inline void log_text(MessageLog& log, std::string_view text) { log.text(text); }

// A name as the console shows it: each control byte and code point, the line
// end included, and each byte that is not well-formed UTF-8, as \xNN with two
// lower-case hex digits (escape_console_text).
std::string shown_name(std::string_view name);

}  // namespace core
