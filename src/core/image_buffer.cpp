#include "core/image_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/image_buffer_internal.h"
#include "core/message_log.h"

namespace core {
namespace {

struct ImageBufferState {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint64_t alloc_limit = 0;
};
ImageBufferState g_buf;

uint8_t* buf_alloc(uint32_t size) {
  uint64_t bytes = static_cast<uint64_t>(size) + kImageBufferHeadroom;
  if (g_buf.alloc_limit != 0 && bytes > g_buf.alloc_limit) return nullptr;
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
}

}  // namespace

void ensure_image_buffer(uint32_t size) {
  if (g_buf.data && size < g_buf.capacity) return;
  std::free(g_buf.data);
  g_buf.data = buf_alloc(size);
  if (!g_buf.data) {
    // A later request tries again rather than trusting a mark with no block.
    g_buf.capacity = 0;
    log_message("Oops. No memory! Trying to shutdown\n");
    return;
  }
  g_buf.capacity = size;
}

bool grow_image_buffer_keep(uint32_t size) {
  if (g_buf.data && size < g_buf.capacity) return true;
  uint8_t* fresh = buf_alloc(size);
  if (!fresh) return false;
  if (g_buf.data) {
    std::memcpy(fresh, g_buf.data, static_cast<size_t>(g_buf.capacity) + kImageBufferHeadroom);
    std::free(g_buf.data);
  }
  g_buf.data = fresh;
  g_buf.capacity = size;
  return true;
}

uint8_t* image_buffer() { return g_buf.data; }
uint32_t image_buffer_capacity() { return g_buf.capacity; }
bool image_buffer_present() { return g_buf.data != nullptr; }

void release_image_buffer() {
  std::free(g_buf.data);
  g_buf.data = nullptr;
  g_buf.capacity = 0;
}

void set_image_buffer_alloc_limit(uint64_t max_bytes) { g_buf.alloc_limit = max_bytes; }

void reset_image_buffer() {
  release_image_buffer();
  g_buf = ImageBufferState{};
}

}  // namespace core
