// Driver for bench/bench_rar.sh: writes the benchmark archives with the test
// writer (OUT.rar, and the member's bytes in OUT.rar.orig), and extracts one member through our RAR reader the way the
// program does (one rar_extract_member, the whole member decoded), then
// writes it out as unar does, so both sides are timed as whole processes.
//
//   rar_bench make-lz OUT.rar SIZE
//   rar_bench make-audio OUT.rar SIZE CHANNELS
//   rar_bench extract ARCHIVE MEMBER OUT_FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/rar_reader.h"
#include "platform/platform.h"
#include "rar_writer.h"

namespace {

int bench_write(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = platform::open_file(path, "wb");
  if (!f) return 1;
  size_t put = std::fwrite(data, 1, size, f);
  int rc = std::fclose(f);
  return put == size && rc == 0 ? 0 : 1;
}

int bench_make(const std::string& out, uint32_t size, int channels) {
  testsupport::RarMember m;
  m.name = channels > 0 ? "audio.raw" : "lz.bin";
  m.audio_channels = channels;
  m.data = channels > 0 ? testsupport::rar_audio_sample(size, channels, 1)
                        : testsupport::rar_lz_sample(size, 1);
  const testsupport::Bytes rar = testsupport::make_rar({m});
  if (bench_write(out + ".orig", m.data.data(), m.data.size()) != 0) return 1;
  return bench_write(out, rar.data(), rar.size());
}

int bench_extract(const char* archive_path, const char* member, const std::string& out) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  if (!archive::rar_extract_member(archive_path, member, &buf, &size)) {
    std::fprintf(stderr, "rar_bench: extraction failed\n");
    return 1;
  }
  int rc = bench_write(out, buf, size);
  std::free(buf);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make-lz") == 0)
    return bench_make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0);
  if (argc == 5 && std::strcmp(argv[1], "make-audio") == 0)
    return bench_make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                      static_cast<int>(std::strtol(argv[4], nullptr, 10)));
  if (argc == 5 && std::strcmp(argv[1], "extract") == 0) return bench_extract(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: rar_bench make-lz OUT SIZE | make-audio OUT SIZE CHANNELS | extract ARCHIVE "
               "MEMBER OUT_FILE\n");
  return 2;
}
