// Driver for bench/bench_rar.sh: writes the benchmark archives with the test
// writer (OUT.rar, and the members' bytes in OUT.rar.orig, one after the
// other), and extracts through our RAR reader the way the program does: one
// member by name, or every member of a solid archive with one reader
// walking forward. The members are written out as unar does, so
// both sides are timed as whole processes.
//
//   rar_bench make-lz OUT.rar SIZE
//   rar_bench make-audio OUT.rar SIZE CHANNELS
//   rar_bench make-solid OUT.rar COUNT SIZE   (COUNT members of SIZE bytes)
//   rar_bench extract ARCHIVE MEMBER OUT_FILE
//   rar_bench extract-all ARCHIVE DIR         (one reader, archive order)
//   rar_bench extract-each ARCHIVE DIR        (a fresh reader per member)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

int bench_make_solid(const std::string& out, uint32_t count, uint32_t size) {
  std::vector<testsupport::RarMember> m(count);
  testsupport::Bytes all;
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03u.rom", i);
    m[i].name = name;
    m[i].data = testsupport::rar_lz_sample(size, 1000 + i);
    all.insert(all.end(), m[i].data.begin(), m[i].data.end());
  }
  testsupport::RarArchiveOptions o;
  o.solid = true;
  const testsupport::Bytes rar = testsupport::make_rar(m, o);
  if (bench_write(out + ".orig", all.data(), all.size()) != 0) return 1;
  return bench_write(out, rar.data(), rar.size());
}

// Every member into DIR, in archive order: from one reader that walks
// forward, or (`fresh_reader`) from a reader of its own per member, as when
// each extraction reopens the archive, so that in a solid archive every
// member before the wanted one is decoded again.
int bench_extract_members(const char* archive_path, const std::string& dir, bool fresh_reader) {
  archive::RarReader lister;
  std::vector<archive::RarEntry> list;
  if (!archive::rar_open_file(&lister, archive_path).ok() || !archive::rar_list(&lister, &list).ok() ||
      list.empty()) {
    std::fprintf(stderr, "rar_bench: cannot list %s\n", archive_path);
    return 1;
  }
  int rc = 0;
  for (uint32_t index = 0; index < list.size() && rc == 0; ++index) {
    const archive::RarEntry& e = list[index];
    std::unique_ptr<archive::RarReader> own;
    if (fresh_reader) own = std::make_unique<archive::RarReader>();
    archive::RarReader* rd = own ? own.get() : &lister;
    std::unique_ptr<uint8_t[]> buf;
    uint32_t size = 0;
    if ((own && !archive::rar_open_file(rd, archive_path).ok()) ||
        !archive::rar_extract_index(rd, index, &buf, &size).ok()) {
      std::fprintf(stderr, "rar_bench: extraction of %s failed\n", e.name.c_str());
      rc = 1;
      break;
    }
    rc = bench_write(dir + "/" + e.name, buf.get(), size);
  }
  return rc;
}

int bench_extract(const char* archive_path, const char* member, const std::string& out) {
  archive::RarReader rd;
  std::unique_ptr<uint8_t[]> buf;
  uint32_t size = 0;
  if (!archive::rar_open_file(&rd, archive_path).ok() || !archive::rar_extract_named(&rd, member, &buf, &size).ok()) {
    std::fprintf(stderr, "rar_bench: extraction failed\n");
    return 1;
  }
  return bench_write(out, buf.get(), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make-lz") == 0)
    return bench_make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0);
  if (argc == 5 && std::strcmp(argv[1], "make-audio") == 0)
    return bench_make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                      static_cast<int>(std::strtol(argv[4], nullptr, 10)));
  if (argc == 5 && std::strcmp(argv[1], "make-solid") == 0)
    return bench_make_solid(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                            static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  if (argc == 5 && std::strcmp(argv[1], "extract") == 0) return bench_extract(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "extract-all") == 0) return bench_extract_members(argv[2], argv[3], false);
  if (argc == 4 && std::strcmp(argv[1], "extract-each") == 0) return bench_extract_members(argv[2], argv[3], true);
  std::fprintf(stderr,
               "usage: rar_bench make-lz OUT SIZE | make-audio OUT SIZE CHANNELS | make-solid OUT "
               "COUNT SIZE | extract ARCHIVE MEMBER OUT_FILE | extract-all|extract-each ARCHIVE DIR\n");
  return 2;
}
