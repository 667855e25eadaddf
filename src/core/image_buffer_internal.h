// Internal to the image buffer and its tests: a cap on allocations, so tests
// can make the buffer fail to grow without exhausting memory.
#pragma once

#include <cstdint>

namespace core {

// Allocations above `max_bytes` fail (0 = no cap).
void set_image_buffer_alloc_limit(uint64_t max_bytes);
void reset_image_buffer();

}  // namespace core
