// The progress line of a long walk: what it has done so far (files seen,
// images found, archives opened), on standard error's terminal from about a
// second into the run, redrawn at most four times a second and erased before
// the run's last lines. Standard output and the message log never get it.
#pragma once

#include <chrono>
#include <cstdint>

namespace core {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Never shown.
  Progress() = default;
  // Shown, when `shown`, from `delay` after now; `images` holds the count of
  // images identified so far and is read only when the line is drawn.
  Progress(bool shown, Clock::duration delay, const uint64_t* images);
  ~Progress() { end(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // At each file of the walk. Where the line is never shown this is a count
  // and a test: no clock is read.
  void file_seen() {
    ++files_;
    if (shown_) tick();
  }
  void archive_opened() { ++archives_; }
  // Erases the line; none is shown after.
  void end();

 private:
  void tick();

  bool shown_ = false;
  uint64_t files_ = 0;
  uint64_t archives_ = 0;
  const uint64_t* images_ = nullptr;
  Clock::time_point next_draw_{};
};

}  // namespace core
