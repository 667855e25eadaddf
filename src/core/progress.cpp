/*
 * Draws the counts a walk has gathered on the status line, throttled by a deadline that each
 * drawing moves on.
 */
#include "core/progress.h"

#include <string>

#include "platform/platform.h"

namespace core {
namespace {

// Often enough to look alive; seldom enough that the terminal costs the walk
// nothing.
constexpr std::chrono::milliseconds kRedrawEvery{250};

std::string progress_text(uint64_t files, uint64_t images, uint64_t archives) {
  return "Files seen: " + std::to_string(files) + ", images found: " + std::to_string(images) +
         ", archives opened: " + std::to_string(archives);
}

}  // namespace

Progress::Progress(bool shown, Clock::duration delay, const uint64_t* images)
    : shown_(shown), images_(images), next_draw_(Clock::now() + delay) {}

void Progress::tick() {
  const Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  // Counted from this drawing, not from the old deadline, so a long gap brings one redraw and not
  // several in a row.
  next_draw_ = now + kRedrawEvery;
  platform::status_line_show(progress_text(files_, images_ ? *images_ : 0, archives_));
}

void Progress::end() {
  if (!shown_) return;
  // Cleared first, so later files draw nothing and the destructor's call finds nothing to erase.
  shown_ = false;
  platform::status_line_erase();
}

}  // namespace core
