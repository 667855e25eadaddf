// Fuzz target: the ZIP reader. The input is read as an archive from memory;
// every entry the directory delivers is read, and a member reported good must
// have exactly its uncompressed size written: two reads into buffers filled
// differently agree byte for byte, and nothing past the size is touched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "archive/zip_reader.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kMaxMember = 1 << 20;
constexpr size_t kGuard = 64;
constexpr int kMaxEntries = 256;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

struct FuzzZipState {
  std::string dir;  // the start folder, where Trov_ZIP.txt is written
  unsigned runs = 0;
};
FuzzZipState g_fuzz;

void fuzz_setup() {
  if (!g_fuzz.dir.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_zip.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  fuzz_check(::mkdtemp(buf.data()) != nullptr);
  g_fuzz.dir = buf.data();
}

// The error log is emptied now and then so a long run does not fill the disk.
void fuzz_reset() {
  if (++g_fuzz.runs % 4096 == 0) std::remove((g_fuzz.dir + "/Trov_ZIP.txt").c_str());
}

bool guard_intact(const std::vector<uint8_t>& buf, size_t size, uint8_t fill) {
  for (size_t i = size; i < buf.size(); ++i) {
    if (buf[i] != fill) return false;
  }
  return true;
}

void fuzz_member(archive::ZipArchive* zip, const archive::ZipEntry& e) {
  const uint32_t size = e.uncompressed_size;
  if (size > kMaxMember) return;
  std::vector<uint8_t> a(size + kGuard, 0x00);
  const platform::Status rc = archive::zip_read_member(zip, e, a.data());
  fuzz_check(rc.ok() || rc.is(archive::kErrRead) || rc.is(archive::kErrUnsupported) ||
             rc.is(archive::kErrDamaged));
  fuzz_check(guard_intact(a, size, 0x00));
  if (!rc.ok()) return;
  std::vector<uint8_t> b(size + kGuard, 0xFF);
  fuzz_check(archive::zip_read_member(zip, e, b.data()).ok());
  fuzz_check(guard_intact(b, size, 0xFF));
  fuzz_check(std::memcmp(a.data(), b.data(), size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  fuzz_setup();
  fuzz_reset();
  archive::ZipError error;
  const auto opened = archive::zip_open_memory(data, static_cast<uint32_t>(size), "fuzz.zip", &error);
  archive::ZipArchive* zip = opened.value.get();
  // A refusal always names its reason (only a failed allocation has none),
  // and an archive comes only with success.
  fuzz_check(opened.ok() == (zip != nullptr));
  fuzz_check(zip || error.reason || opened.status.is(archive::kErrNoMemory));
  if (zip) {
    fuzz_check(static_cast<int64_t>(zip->directory_offset) + zip->directory_size <= zip->length);
    fuzz_check(zip->total_entries != 0 && zip->ecd_length >= 22);
    int n = 0;
    std::string first_name;
    while (const archive::ZipEntry* e = archive::zip_next_entry(zip)) {
      if (n == 0) first_name = e->name;
      fuzz_check(e->name.size() == e->name_length);
      fuzz_check(zip->position <= zip->directory_size);
      fuzz_member(zip, *e);
      if (++n == kMaxEntries) break;
    }
    // A rewound walk starts again at the same first entry.
    zip->rewind();
    const archive::ZipEntry* first = archive::zip_next_entry(zip);
    fuzz_check(n == 0 || (first != nullptr && first->name == first_name));
  }
  return 0;
}
