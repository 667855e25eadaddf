#include "core/image_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/image_buffer_internal.h"
#include "core/message_log.h"

namespace core {
namespace {

struct ImageBufferState {
  uint8_t* data = nullptr;
  void* block = nullptr;  // what was allocated; `data` is its first page boundary
  uint32_t capacity = 0;
  uint64_t alloc_limit = 0;
};
ImageBufferState g_buf;

// The bytes start on a page boundary: the kernel copies a file into such a
// buffer markedly faster than into one a few bytes past a boundary.
constexpr uintptr_t kPage = 4096;

struct Block {
  void* block = nullptr;
  uint8_t* data = nullptr;
};

Block buf_alloc(uint32_t size) {
  uint64_t bytes = static_cast<uint64_t>(size) + kImageBufferHeadroom;
  if (g_buf.alloc_limit != 0 && bytes > g_buf.alloc_limit) return {};
  Block b;
  b.block = std::malloc(static_cast<size_t>(bytes + kPage - 1));
  if (!b.block) return {};
  const uintptr_t at = (reinterpret_cast<uintptr_t>(b.block) + kPage - 1) & ~(kPage - 1);
  b.data = reinterpret_cast<uint8_t*>(at);
  return b;
}

}  // namespace

void ensure_image_buffer(uint32_t size) {
  if (g_buf.data && size < g_buf.capacity) return;
  std::free(g_buf.block);
  const Block b = buf_alloc(size);
  g_buf.block = b.block;
  g_buf.data = b.data;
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
  const Block fresh = buf_alloc(size);
  if (!fresh.data) return false;
  if (g_buf.data) {
    std::memcpy(fresh.data, g_buf.data, static_cast<size_t>(g_buf.capacity) + kImageBufferHeadroom);
    std::free(g_buf.block);
  }
  g_buf.block = fresh.block;
  g_buf.data = fresh.data;
  g_buf.capacity = size;
  return true;
}

uint8_t* image_buffer() { return g_buf.data; }
uint32_t image_buffer_capacity() { return g_buf.capacity; }
bool image_buffer_present() { return g_buf.data != nullptr; }

void release_image_buffer() {
  std::free(g_buf.block);
  g_buf.block = nullptr;
  g_buf.data = nullptr;
  g_buf.capacity = 0;
}

void set_image_buffer_alloc_limit(uint64_t max_bytes) { g_buf.alloc_limit = max_bytes; }

void reset_image_buffer() {
  release_image_buffer();
  g_buf = ImageBufferState{};
}

}  // namespace core
