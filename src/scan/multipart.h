// Joining of images stored as several numbered (game.1, game.2) or lettered
// (SFGAMEA.078, SFGAMEB.078) parts.
#pragma once

#include <cstdint>

#include "core/image_buffer.h"
#include "journal/journal.h"

namespace scan {

// The first part's bytes are in `buffer`; appends the parts that follow
// (growing the buffer, which may move its bytes), writes the joined image to
// "<name>.smd" (recorded in `journal`) and gives the new size (`size` unchanged when no further part
// exists).
uint32_t join_multipart(core::ImageBuffer* buffer, journal::Journal& journal, const char* name, uint32_t size);

}  // namespace scan
