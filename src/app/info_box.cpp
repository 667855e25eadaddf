// On a console platform the box is a few lines on standard error, never on
// standard output, which a MESS export is redirected from. The thread writes
// them once and ends; the driver joins it, so the text appears exactly once.
#include "app/info_box.h"

#include <atomic>
#include <cstdio>

#include "core/message_log.h"
#include "core/system_tag.h"
#include "platform/platform.h"

namespace app {
namespace {

struct InfoBoxState {
  std::atomic<bool> open{false};
  platform::Thread thread;
  char text[204] = {};
};
InfoBoxState g_box;

void info_box_thread() {
  g_box.open = true;
  std::fputs(info_box_text(), stderr);
  std::fflush(stderr);
  g_box.open = false;
}

}  // namespace

const char* info_box_text() {
  if (!g_box.text[0]) {
    std::snprintf(g_box.text, sizeof g_box.text,
                  "%s%s (V%s)\n"
                  "Join the CoCo collectors' group and share what you find\n"
                  "https://trovcoco.example.org/\n",
                  core::kFamilyWord, core::kSystemTag, core::kVersionText);
  }
  return g_box.text;
}

int start_info_box() {
  info_box_text();  // built before the thread starts, so the two never race on it
  int err = platform::start_thread(info_box_thread, &g_box.thread).code();
  if (err != 0) {
    core::log_message("GUI Startup Error: %u\n", static_cast<unsigned>(err));
    return 1;
  }
  return 0;
}

void wait_info_box() {
  platform::join_thread(&g_box.thread);
  while (g_box.open.load()) {
  }
}

}  // namespace app
