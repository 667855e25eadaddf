// Fuzz target: GZ files. The input is written to a file and handed to the GZ
// handler in list and scan runs, as the walk would; the unpacker is also run
// on it directly, and must never deliver more than asked nor write past it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "scan/archive_members.h"
#include "scan/gz_members.h"
#include "scan/found_image.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;
constexpr uint32_t kUnpackSize = 33792;
constexpr size_t kGuard = 64;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

struct FuzzGzState {
  std::string dir;   // start folder: CoCoScan.txt lands here
  std::string path;  // the input as a file
  unsigned runs = 0;
};
FuzzGzState g_fuzz;

void fuzz_setup() {
  if (!g_fuzz.dir.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_gz.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  fuzz_check(::mkdtemp(buf.data()) != nullptr);
  g_fuzz.dir = buf.data();
  g_fuzz.path = g_fuzz.dir + "/input.gz";
}

core::Settings fuzz_mode(core::MessageLog& log, bool list) {
  core::Settings o;
  o.logging.quiet = true;
  o.mode.list = list;  // a list run counts copies; nothing is moved
  o.mode.scan = !list;
  log.start(o.logging);
  return o;
}

void fuzz_unpack_direct() {
  std::FILE* f = std::fopen(g_fuzz.path.c_str(), "rb");
  fuzz_check(f != nullptr);
  std::vector<uint8_t> out(kUnpackSize + kGuard, 0x5A);
  uint32_t got = 12345678;
  const bool ok = scan::gz_unpack_stream(f, out.data(), kUnpackSize, &got).ok();
  std::fclose(f);
  fuzz_check(got <= kUnpackSize);
  fuzz_check(!ok || got > 0);
  for (size_t i = kUnpackSize; i < out.size(); ++i) fuzz_check(out[i] == 0x5A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  fuzz_setup();
  std::FILE* f = std::fopen(g_fuzz.path.c_str(), "wb");
  fuzz_check(f != nullptr);
  if (size) fuzz_check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  fuzz_unpack_direct();
  core::OutputFiles files;
  files.places.start_dir = g_fuzz.dir;
  core::MessageLog log(files);
  database::KnownTable table = database::KnownTable::built_in();
  scan::FoundImages found;
  core::ImageBuffer buffer;
  for (bool list : {true, false}) {
    const core::Settings settings = fuzz_mode(log, list);
    journal::Journal journal(log);
    renaming::RenameEngine engine(&journal);
    const config::InfoConfig info;
    const scan::WalkContext ctx{settings, log, info, table, found, engine, buffer};
    scan::handle_gz_archive(ctx, g_fuzz.path.c_str());
  }
  scan::close_scan_listing(&found);
  if (++g_fuzz.runs % 4096 == 0) std::remove((g_fuzz.dir + "/CoCoScan.txt").c_str());
  return 0;
}
