// Fuzz target: the 7z reader, driven from memory. Every member is listed in
// archive order and those up to a size cap are read. Properties: a read
// never delivers more than the member's listed size nor writes past the
// room it was given; a read reported good delivered exactly the listed
// size; a walk that ends at damage says why and gives nothing more; the
// same input read again by a fresh reader gives the same members and bytes
// (no stale or uninitialised state); inputs whose walk read nothing are
// not read again, which keeps the target fast.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/sevenz_reader.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;
constexpr uint32_t kMaxMember = 1 << 16;
constexpr int kMaxMembers = 512;
constexpr size_t kGuard = 64;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

struct FuzzWalk {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> bytes;  // of the members read good
  std::vector<int> read_good;
};

FuzzWalk fuzz_walk(const uint8_t* data, size_t size) {
  FuzzWalk w;
  archive::SevenZipReader rd;
  if (const platform::Status opened = archive::sevenzip_open_memory(&rd, data, size); !opened.ok()) {
    fuzz_check(rd.error.is(opened.code()));
    return w;
  }
  std::vector<uint8_t> buffer;
  static const std::vector<uint8_t> guard(kGuard, 0xA5);
  archive::SevenZipMember m;
  for (int count = 0; count < kMaxMembers; ++count) {
    if (!archive::sevenzip_next_member(&rd, &m)) {
      fuzz_check(rd.damaged == !rd.error.ok());
      fuzz_check(!archive::sevenzip_next_member(&rd, &m));
      break;
    }
    w.names.push_back(m.name);
    fuzz_check(m.is_file || m.size == 0);
    if (m.size > kMaxMember || count % 3 == 2) {  // some are passed over unread
      w.read_good.push_back(-1);
      continue;
    }
    // Room for the listed size exactly, then a guard that must stay as it is.
    const uint32_t cap = static_cast<uint32_t>(m.size);
    buffer.assign(cap + kGuard, 0xA5);
    uint32_t got = 0;
    const platform::Status read = archive::sevenzip_read_member(&rd, buffer.data(), cap, &got);
    const bool ok = read.ok();
    fuzz_check(got <= cap);
    fuzz_check(std::memcmp(buffer.data() + cap, guard.data(), kGuard) == 0);
    fuzz_check(!ok || got == cap);
    fuzz_check(rd.error.is(read.code()));
    w.read_good.push_back(ok ? 1 : 0);
    if (ok) w.bytes.emplace_back(buffer.begin(), buffer.begin() + got);
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const FuzzWalk first = fuzz_walk(data, size);
  if (first.bytes.empty()) return 0;
  const FuzzWalk again = fuzz_walk(data, size);
  fuzz_check(first.names == again.names);
  fuzz_check(first.read_good == again.read_good);
  fuzz_check(first.bytes == again.bytes);
  return 0;
}
