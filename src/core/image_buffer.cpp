#include "core/image_buffer.h"

#include <cstring>

#include "core/message_log.h"

namespace core {
namespace {

// The bytes start on a page boundary: the kernel copies a file into such a
// buffer markedly faster than into one a few bytes past a boundary.
constexpr uintptr_t kPage = 4096;

struct Block {
  void* block = nullptr;
  uint8_t* data = nullptr;
};

Block buf_alloc(uint32_t size, uint64_t alloc_limit) {
  uint64_t bytes = static_cast<uint64_t>(size) + kImageBufferHeadroom;
  if (alloc_limit != 0 && bytes > alloc_limit) return {};
  Block b;
  b.block = std::malloc(static_cast<size_t>(bytes + kPage - 1));
  if (!b.block) return {};
  const uintptr_t at = (reinterpret_cast<uintptr_t>(b.block) + kPage - 1) & ~(kPage - 1);
  b.data = reinterpret_cast<uint8_t*>(at);
  return b;
}

}  // namespace

void ImageBuffer::ensure(MessageLog& log, uint32_t size) {
  if (data_ && size < capacity_) return;
  release();
  const Block b = buf_alloc(size, alloc_limit_);
  block_.reset(b.block);
  data_ = b.data;
  if (!data_) {
    // A later request tries again rather than trusting a mark with no block.
    log_message(log, "Oops. No memory! Trying to shutdown\n");
    return;
  }
  capacity_ = size;
}

bool ImageBuffer::grow_keep(uint32_t size) {
  if (data_ && size < capacity_) return true;
  const Block fresh = buf_alloc(size, alloc_limit_);
  if (!fresh.data) return false;
  if (data_) std::memcpy(fresh.data, data_, static_cast<size_t>(capacity_) + kImageBufferHeadroom);
  block_.reset(fresh.block);
  data_ = fresh.data;
  capacity_ = size;
  return true;
}

void ImageBuffer::release() {
  block_.reset();
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace core
