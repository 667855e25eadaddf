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
#include "core/run_state.h"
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

// Fresh module state for every input; the error log is emptied now and then
// so a long run does not fill the disk.
void fuzz_reset() {
  core::reset_run_state();
  core::Settings o;
  o.logging.quiet = true;
  core::start_message_log(o.logging);
  core::set_start_dir(g_fuzz.dir);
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
  const int rc = archive::zip_read_member(zip, e, a.data());
  fuzz_check(rc == archive::kZipOk || rc == archive::kZipReadError ||
             rc == archive::kZipUnsupported || rc == archive::kZipDamaged);
  fuzz_check(guard_intact(a, size, 0x00));
  if (rc != archive::kZipOk) return;
  std::vector<uint8_t> b(size + kGuard, 0xFF);
  fuzz_check(archive::zip_read_member(zip, e, b.data()) == archive::kZipOk);
  fuzz_check(guard_intact(b, size, 0xFF));
  fuzz_check(std::memcmp(a.data(), b.data(), size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  fuzz_setup();
  fuzz_reset();
  archive::ZipError error;
  archive::ZipArchive* zip = archive::zip_open_memory(data, static_cast<uint32_t>(size), "fuzz.zip", &error);
  // A refusal always names its reason (only a failed allocation has none).
  fuzz_check(zip || error.reason);
  if (zip) {
    fuzz_check(static_cast<int64_t>(zip->directory_offset) + zip->directory_size <= zip->length);
    fuzz_check(zip->total_entries != 0 && zip->ecd_length >= 22);
    int n = 0;
    while (const archive::ZipEntry* e = archive::zip_next_entry(zip)) {
      fuzz_check(e->name.size() == e->name_length);
      fuzz_check(zip->position <= zip->directory_size);
      fuzz_member(zip, *e);
      if (++n == kMaxEntries) break;
    }
  }
  archive::zip_close(zip);
  return 0;
}
