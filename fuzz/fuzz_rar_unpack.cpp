// Fuzz target: the RAR 2.0 decompressor alone, fed from memory.
//
// Input: an 11-byte head, then packed data. Head bytes 0..3: the first
// member's unp_size (little-endian, capped); byte 4: bit 0 set when a second
// member follows that continues the first (a solid archive); bytes 5..8 the
// second member's unp_size; bytes 9..10 where the packed data splits
// between the two.
//
// Properties: a member never delivers more than its unp_size; a member that
// delivers all its bytes delivers exactly what its window holds; decoding
// into the window only leaves the same window position and bytes as
// decoding with delivery (the output buffer changes nothing; checked for
// members of up to 64 KiB).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/rar_unpack_internal.h"

namespace {

constexpr size_t kHead = 11;
constexpr size_t kMaxInput = 1 << 18;
constexpr uint32_t kMaxMember = 1 << 20;
constexpr uint32_t kCompareTail = 1 << 16;
// Members up to this size are decoded a second time into the window only;
// larger ones once, so that big outputs do not dominate the run time.
constexpr uint32_t kMaxSecondDecode = 1 << 16;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

uint32_t fuzz_load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct FuzzUnpackState {
  std::unique_ptr<archive::RarUnpack> with_output;
  std::unique_ptr<archive::RarUnpack> window_only;
  std::vector<uint8_t> out;
  bool both = true;  // window_only has decoded every member so far
};
FuzzUnpackState g_fuzz;

void fuzz_setup() {
  if (g_fuzz.with_output) return;
  g_fuzz.with_output = std::make_unique<archive::RarUnpack>();
  g_fuzz.window_only = std::make_unique<archive::RarUnpack>();
  fuzz_check(archive::rar_unpack_init(g_fuzz.with_output.get()));
  fuzz_check(archive::rar_unpack_init(g_fuzz.window_only.get()));
  g_fuzz.out.resize(kMaxMember + 1);
}

// The last `n` window bytes before `pos`, oldest first.
std::vector<uint8_t> fuzz_window_tail(const archive::RarUnpack& u, uint32_t pos, uint32_t n) {
  std::vector<uint8_t> t(n);
  for (uint32_t i = 0; i < n; ++i) t[i] = u.window[(pos - n + i) & archive::kRarWindowMask];
  return t;
}

void fuzz_member(const uint8_t* packed, size_t size, uint32_t unp_size, uint16_t flags) {
  archive::RarUnpack& a = *g_fuzz.with_output;
  archive::RarUnpack& b = *g_fuzz.window_only;
  archive::source_from_memory(&a.src, packed, size);
  a.src.packed_left = static_cast<uint32_t>(size);
  // Bytes past unp_size would show an overrun of the delivery.
  g_fuzz.out[unp_size] = 0xA5;
  archive::rar_unpack(&a, unp_size, flags, g_fuzz.out.data());
  fuzz_check(a.out_count <= unp_size);
  fuzz_check(g_fuzz.out[unp_size] == 0xA5);
  const uint32_t tail = a.out_count < kCompareTail ? a.out_count : kCompareTail;
  const std::vector<uint8_t> wa = fuzz_window_tail(a, a.flushed_pos, tail);
  // Once a second member skipped its second decode, b is behind.
  if (g_fuzz.both && unp_size <= kMaxSecondDecode) {
    archive::source_from_memory(&b.src, packed, size);
    b.src.packed_left = static_cast<uint32_t>(size);
    archive::rar_unpack(&b, unp_size, flags, nullptr);
    fuzz_check(b.out_count == 0);
    fuzz_check(a.win_pos == b.win_pos && a.flushed_pos == b.flushed_pos);
    fuzz_check(a.ran_past == b.ran_past && a.bad_code == b.bad_code);
    fuzz_check(wa == fuzz_window_tail(b, b.flushed_pos, tail));
  } else {
    g_fuzz.both = false;
  }
  if (a.out_count == unp_size) {
    // Everything was delivered, so the last flush was taken whole.
    fuzz_check(tail == 0 || std::memcmp(wa.data(), g_fuzz.out.data() + a.out_count - tail, tail) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead || size > kMaxInput) return 0;
  fuzz_setup();
  archive::rar_unpack_forget(g_fuzz.with_output.get());
  archive::rar_unpack_forget(g_fuzz.window_only.get());
  g_fuzz.both = true;
  const uint32_t size1 = fuzz_load32(data) % (kMaxMember + 1);
  const bool two = (data[4] & 1) != 0;
  const uint32_t size2 = fuzz_load32(data + 5) % (kMaxMember + 1);
  const uint8_t* packed = data + kHead;
  const size_t packed_size = size - kHead;
  if (!two) {
    fuzz_member(packed, packed_size, size1, 0);
    return 0;
  }
  size_t split = static_cast<size_t>(data[9]) | (static_cast<size_t>(data[10]) << 8);
  if (split > packed_size) split = packed_size;
  fuzz_member(packed, split, size1, 0);
  fuzz_member(packed + split, packed_size - split, size2, archive::kRarFlagContinues);
  return 0;
}
