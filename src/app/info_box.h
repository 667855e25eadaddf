// The information box: a thread that shows the program's name and version
// beside the work. On a console platform it writes the text to standard error.
#pragma once

namespace app {

// 0 when the thread started, 1 when not (after a message).
int start_info_box();
// Waits until the box thread is done; the driver calls it before returning.
void wait_info_box();
// The box text: name and version, then two lines of our own.
const char* info_box_text();

}  // namespace app
