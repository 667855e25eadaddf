#include "core/message_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_escape.h"
#include "platform/platform.h"

namespace core {

std::string shown_name(std::string_view name) { return escape_console_text(name, false); }

void MessageLog::text(std::string_view raw) {
  const Settings::Logging& o = logging_;
  if (!o.log_msgs && o.quiet) return;
  // Text that reached a message by another way than a name (a configuration
  // line, say) is escaped too; its line ends stay.
  const std::string text = escape_console_text(raw, true);
  if (o.log_msgs && !busy_) {
    // The lines of the sweep come back here and may open the log first.
    if (!out_.file) remove_stale_rewrites(*this);
    if (!out_.file) {
      busy_ = true;
      (void)output_open_append(*this, msgs_name(), &out_);
      busy_ = false;
    }
    output_put(&out_, text);
  }
  if (!o.quiet) {
    platform::status_line_yield(stdout, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void log_message(MessageLog& log, const char* fmt, ...) {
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
    log.text(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  // Longer than the usual buffer: format again into one that fits, so a
  // message is never cut.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap2);
  va_end(ap2);
  log.text(std::string_view(big.data(), static_cast<size_t>(n)));
}

void MessageLog::close() {
  if (!out_.file) return;
  busy_ = true;  // a failure told here goes to the console only
  (void)output_close(&out_);
  busy_ = false;
}

}  // namespace core
