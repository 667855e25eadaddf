// Driver for bench/bench_dat.sh: makes a Logiqx datafile of N games (one rom
// each, with description, year, manufacturer, CRC and SHA-1, written by the
// program's own fixdat writer; "lean": without year and manufacturer, the
// description the game's name), loads a list the way a run will, and hashes
// images with the program's SHA-1. Each is timed as a whole process by the
// script, beside a run of the same driver that does nothing.
//
//   dat_bench make-dat OUT N [lean]
//   dat_bench load FILE            (prints the rows read)
//   dat_bench load-one FILE        (the same by one parser)
//   dat_bench none                 (the driver's own start and end)
//   dat_bench sha1-files FILE...   (each file read whole and hashed)
//   dat_bench sha1-images FILE     (the file read whole, hashed in 32 KiB images)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/digest.h"
#include "database/dat_list.h"
#include "database/fixdat.h"
#include "platform/platform.h"

namespace {

constexpr size_t kImage = 32768;

// A fixed sequence, so every run makes the same list.
uint64_t bench_next(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return *s;
}

int bench_make_dat(const std::string& out, size_t n, bool lean) {
  static const char* const kMakers[] = {"Tandy", "Spectral Associates", "Mark Data Products", "Sierra"};
  static const uint64_t kSizes[] = {2048, 4096, 8192, 16384, 32768};
  std::vector<database::DatRow> rows(n);
  uint64_t seed = 0x9e3779b97f4a7c15u;
  char name[64];
  for (size_t i = 0; i < n; ++i) {
    database::DatRow& r = rows[i];
    std::snprintf(name, sizeof name, "Game %06zu (19%02zu) (26-%04zu)", i, 80 + i % 10, 3000 + i % 1000);
    r.software = name;
    r.rom = r.software + ".rom";
    if (!lean) {
      r.description = r.software;
      r.year = "19" + std::to_string(80 + i % 10);
      r.publisher = kMakers[i % 4];
    }
    r.size = kSizes[i % 5];
    r.crc = static_cast<uint32_t>(bench_next(&seed));
    r.has_crc = true;
    r.has_sha1 = true;
    for (uint8_t& b : r.sha1) b = static_cast<uint8_t>(bench_next(&seed));
  }
  std::string text;
  database::write_fixdat("bench", "2027-01-03", rows, &text);
  std::FILE* f = platform::open_file(out, "wb");
  if (!f) return 1;
  const bool put = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && put ? 0 : 1;
}

int bench_load(const std::string& path) {
  database::DatList list;
  database::DatError error;
  if (!database::read_dat_file(path, &list, &error)) {
    std::fputs(database::dat_error_line(path, error).c_str(), stderr);
    return 1;
  }
  std::printf("%zu rows\n", list.rows.size());
  return 0;
}

bool bench_read(const std::string& path, std::vector<uint8_t>* out) {
  platform::DirEntry e;
  if (!platform::stat_path(path, &e).ok()) return false;
  out->resize(e.size);
  uint32_t got = 0;
  return platform::read_file(path, out->data(), static_cast<uint32_t>(out->size()), &got).ok() &&
         got == out->size();
}

// One parser, fed the file in pieces as the reader does when a list
// cannot be cut.
int bench_load_one(const std::string& path) {
  platform::UniqueReadFile file;
  if (!platform::open_read_file(path, &file).ok()) return 1;
  database::DatReader reader;
  reader.expect_size(file->size);
  std::vector<char> buf(256u << 10);
  uint64_t at = 0;
  uint32_t got = 0;
  while (platform::read_at(file, at, buf.data(), static_cast<uint32_t>(buf.size()), &got).ok() && got > 0) {
    at += got;
    if (!reader.feed(buf.data(), got)) break;
  }
  database::DatList list;
  database::DatError error;
  if (!reader.finish(&list, &error)) {
    std::fputs(database::dat_error_line(path, error).c_str(), stderr);
    return 1;
  }
  std::printf("%zu rows\n", list.rows.size());
  return 0;
}

// The first byte of every digest, folded, so the hashing cannot be left out.
int bench_sha1_files(int argc, char** argv) {
  unsigned fold = 0;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < argc; ++i) {
    if (!bench_read(argv[i], &bytes)) return 1;
    fold ^= core::sha1_bytes(bytes.data(), bytes.size())[0];
  }
  std::printf("%02x\n", fold);
  return 0;
}

int bench_sha1_images(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!bench_read(path, &bytes)) return 1;
  unsigned fold = 0;
  for (size_t at = 0; at + kImage <= bytes.size(); at += kImage) fold ^= core::sha1_bytes(bytes.data() + at, kImage)[0];
  std::printf("%02x\n", fold);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-dat" && (argc == 4 || argc == 5)) {
    return bench_make_dat(argv[2], std::strtoull(argv[3], nullptr, 10), argc == 5 && std::string(argv[4]) == "lean");
  }
  if (mode == "load" && argc == 3) return bench_load(argv[2]);
  if (mode == "load-one" && argc == 3) return bench_load_one(argv[2]);
  if (mode == "none") return 0;
  if (mode == "sha1-files") return bench_sha1_files(argc - 2, argv + 2);
  if (mode == "sha1-images" && argc == 3) return bench_sha1_images(argv[2]);
  std::fprintf(stderr, "usage: dat_bench make-dat OUT N [lean] | load FILE | load-one FILE | none | sha1-files FILE... | sha1-images FILE\n");
  return 2;
}
