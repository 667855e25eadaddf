// On a console platform the box is a few lines on standard error, never on
// standard output, which a MESS export is redirected from. The thread writes
// them once and ends; the driver joins it, so the text appears exactly once.
#include "app/info_box.h"

#include <cstdio>

#include "core/message_log.h"
#include "core/system_tag.h"

namespace app {
namespace {

// The text is made of constants, so the thread builds its own copy and
// shares nothing with the driver.
void info_box_thread() {
  std::fputs(info_box_text().c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string info_box_text() {
  char text[204];
  std::snprintf(text, sizeof text,
                "%s%s (V%s)\n"
                "Join the CoCo collectors' group and share what you find\n"
                "https://trovcoco.example.org/\n",
                core::kFamilyWord, core::kSystemTag, core::kVersionText);
  return text;
}

platform::Status InfoBox::start(core::MessageLog& log) {
  const platform::Status started = platform::start_thread(info_box_thread, &thread_);
  if (!started.ok()) core::log_message(log, "GUI Startup Error: %u\n", static_cast<unsigned>(started.code()));
  return started;
}

void InfoBox::wait() { platform::join_thread(&thread_); }

}  // namespace app
