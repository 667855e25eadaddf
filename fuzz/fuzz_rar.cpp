// Fuzz target: the RAR reader and its decompressor, driven from memory. The
// input is listed; every listed member is extracted in archive order by one
// reader that walks forward. Properties: names stay within 259 bytes and
// stop at their first zero byte, a member never delivers more than its
// unp_size, and a member taken during the forward walk delivers the same
// bytes as a fresh reader that goes straight to it and as the same reader
// asked again (a restart from the first member): no stale state, no
// uninitialised reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/rar_reader.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;
constexpr uint32_t kMaxMember = 1 << 20;
constexpr uint32_t kMaxRecheck = 1 << 16;
constexpr uint32_t kMaxExtracted = 16;
constexpr uint32_t kMaxRechecked = 4;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

bool fuzz_same(const uint8_t* a, uint32_t a_size, const uint8_t* b, uint32_t b_size) {
  return a_size == b_size && (a_size == 0 || std::memcmp(a, b, a_size) == 0);
}

// The member again through `rd`, which must give what `want` holds.
void fuzz_recheck(archive::RarReader* rd, uint32_t index, const uint8_t* want, uint32_t want_size) {
  std::unique_ptr<uint8_t[]> b;
  uint32_t b_size = 0;
  fuzz_check(archive::rar_extract_index(rd, index, &b, &b_size, kMaxMember).ok());
  fuzz_check(fuzz_same(want, want_size, b.get(), b_size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  archive::RarReader rd;
  if (const platform::Status opened = archive::rar_open_memory(&rd, data, size); !opened.ok()) {
    fuzz_check(opened.is(archive::kErrNotArchive));
    return 0;
  }
  std::vector<archive::RarEntry> list;
  fuzz_check(archive::rar_list(&rd, &list).ok());
  for (const archive::RarEntry& e : list) {
    fuzz_check(e.name_size <= archive::kRarMaxNameSize);
    fuzz_check(e.name.size() <= e.name_size);
    fuzz_check(std::memchr(e.name.data(), 0, e.name.size()) == nullptr);
  }

  uint32_t extracted = 0;
  uint32_t rechecked = 0;
  for (uint32_t index = 0; index < list.size() && extracted < kMaxExtracted; ++index) {
    const archive::RarEntry& e = list[index];
    if (e.unp_size > kMaxMember) continue;
    ++extracted;
    std::unique_ptr<uint8_t[]> a;
    uint32_t a_size = 0;
    const platform::Status rc = archive::rar_extract_index(&rd, index, &a, &a_size, kMaxMember);
    if (!rc.ok()) {
      fuzz_check(a == nullptr && a_size == 0);
      continue;
    }
    fuzz_check(a != nullptr);
    fuzz_check(a_size <= e.unp_size);
    fuzz_check(!(a_size < e.unp_size) || rd.damaged);
    if (e.unp_size <= kMaxRecheck && rechecked < kMaxRechecked) {
      ++rechecked;
      archive::RarReader fresh;
      fuzz_check(archive::rar_open_memory(&fresh, data, size).ok());
      fuzz_recheck(&fresh, index, a.get(), a_size);
      fuzz_recheck(&rd, index, a.get(), a_size);
    }
  }
  return 0;
}
