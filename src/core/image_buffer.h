// The work buffer that holds the bytes of the file or archive member under
// examination. It keeps 65,536 bytes of headroom past its capacity mark.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace core {

class MessageLog;

constexpr uint32_t kImageBufferHeadroom = 0x10000;

class ImageBuffer {
 public:
  ImageBuffer() = default;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // Makes the buffer hold at least size + headroom bytes. A request at or
  // above the capacity mark replaces the block (contents are lost); a
  // smaller one keeps it. When allocation fails the buffer is absent and
  // the user is told through `log`.
  void ensure(MessageLog& log, uint32_t size);
  // Grows the buffer to hold at least size + headroom bytes, keeping its
  // contents; false (buffer unchanged) when memory is short.
  [[nodiscard]] bool grow_keep(uint32_t size);

  [[nodiscard]] uint8_t* data() const { return data_; }  // null when absent
  [[nodiscard]] uint32_t capacity() const { return capacity_; }  // the capacity mark
  [[nodiscard]] bool present() const { return data_ != nullptr; }
  void release();

  // Allocations above `max_bytes` fail (0 = no cap), so tests can make the
  // buffer fail to grow without exhausting memory.
  void set_alloc_limit(uint64_t max_bytes) { alloc_limit_ = max_bytes; }

 private:
  struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, FreeBlock> block_;  // what was allocated
  uint8_t* data_ = nullptr;                 // its first page boundary
  uint32_t capacity_ = 0;
  uint64_t alloc_limit_ = 0;
};

}  // namespace core
