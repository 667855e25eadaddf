#include "core/message_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/output_files.h"

namespace core {
namespace {

struct MessageLogState {
  std::FILE* file = nullptr;
  // Set while the log is being opened: the fallback notice of that very
  // opening is itself a message and must not start a second opening.
  bool opening = false;
};
MessageLogState g_log;

}  // namespace

void log_text(std::string_view text) {
  const RunOptions& o = run_options();
  if (o.log_msgs && !g_log.opening) {
    if (!g_log.file) {
      g_log.opening = true;
      g_log.file = open_output_file(msgs_name(), "a");
      g_log.opening = false;
    }
    if (g_log.file) std::fwrite(text.data(), 1, text.size(), g_log.file);
  }
  if (!o.quiet) {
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

void close_message_log() { close_output_file(&g_log.file); }

void reset_message_log() {
  close_message_log();
  g_log = MessageLogState{};
}

}  // namespace core
