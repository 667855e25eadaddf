// The information box: a thread that shows the program's name and version
// beside the work. On a console platform it writes the text to standard error.
#pragma once

#include <string>

#include "core/message_log.h"
#include "platform/platform.h"

namespace app {

class InfoBox {
 public:
  InfoBox() = default;
  ~InfoBox() { wait(); }
  InfoBox(const InfoBox&) = delete;
  InfoBox& operator=(const InfoBox&) = delete;

  // Success when the thread started; else why not (after a message).
  [[nodiscard]] platform::Status start(core::MessageLog& log);
  // Waits until the box thread is done (again is harmless); the driver
  // calls it before returning.
  void wait();

 private:
  platform::Thread thread_;
};

// The box text: name and version, then two lines of our own.
std::string info_box_text();

}  // namespace app
