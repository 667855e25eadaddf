// The one work buffer that holds the bytes of the file or archive member under
// examination. It keeps 65,536 bytes of headroom past its capacity mark.
#pragma once

#include <cstdint>

namespace core {

constexpr uint32_t kImageBufferHeadroom = 0x10000;

// Makes the buffer hold at least size + headroom bytes. A request at or above
// the capacity mark replaces the block (contents are lost); a smaller one
// keeps it. When allocation fails the buffer is absent and the user is told.
void ensure_image_buffer(uint32_t size);

// Grows the buffer to hold at least size + headroom bytes, keeping its
// contents; false (buffer unchanged) when memory is short.
[[nodiscard]] bool grow_image_buffer_keep(uint32_t size);

uint8_t* image_buffer();            // null when absent
uint32_t image_buffer_capacity();   // the capacity mark
bool image_buffer_present();
void release_image_buffer();

}  // namespace core
