#include "core/message_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_escape.h"
#include "core/output_files.h"
#include "platform/platform.h"

namespace core {
namespace {

struct MessageLogState {
  OutputFile out;
  // Set while the log is being opened or closed: the fallback notice of that
  // very opening, or the failure told at the close, is itself a message and
  // must not start a second opening.
  bool busy = false;
  Settings::Logging logging;
};
MessageLogState g_log;

}  // namespace

std::string shown_name(std::string_view name) { return escape_console_text(name, false); }

void log_text(std::string_view raw) {
  const Settings::Logging& o = g_log.logging;
  if (!o.log_msgs && o.quiet) return;
  // Text that reached a message by another way than a name (a configuration
  // line, say) is escaped too; its line ends stay.
  const std::string text = escape_console_text(raw, true);
  if (o.log_msgs && !g_log.busy) {
    // The lines of the sweep come back here and may open the log first.
    if (!g_log.out.file) remove_stale_rewrites();
    if (!g_log.out.file) {
      g_log.busy = true;
      (void)output_open_append(msgs_name(), &g_log.out);
      g_log.busy = false;
    }
    output_put(&g_log.out, text);
  }
  if (!o.quiet) {
    platform::status_line_yield(stdout, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void log_message(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    log_text(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  // Longer than the usual buffer: format again into one that fits, so a
  // message is never cut.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap2);
  va_end(ap2);
  log_text(std::string_view(big.data(), static_cast<size_t>(n)));
}

void start_message_log(const Settings::Logging& logging) { g_log.logging = logging; }

void close_message_log() {
  if (!g_log.out.file) return;
  g_log.busy = true;  // a failure told here goes to the console only
  (void)output_close(&g_log.out);
  g_log.busy = false;
}

void reset_message_log() {
  close_message_log();
  g_log = MessageLogState{};
}

}  // namespace core
