// A small reader of ZIP archives: finds the end-of-central-directory record,
// walks the central directory from memory, and reads one stored or deflated
// member into a caller's buffer. It never changes an archive.
//
// Format notes: all numbers are little-endian and read byte by byte. The
// record searched for is the last "PK\5\6" that leaves room for its 22 fixed
// bytes; the comment length is not trusted. Every claim of the archive (the
// directory's place and size, a record's name length) is checked against the
// file or the loaded directory before anything is read or allocated by it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace archive {

struct ZipEntry {
  uint32_t signature = 0;
  uint8_t version_made = 0, host_made = 0;
  uint8_t version_needed = 0, system_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t mod_time = 0, mod_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0, extra_length = 0, comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attr = 0;
  uint32_t external_attr = 0;
  uint32_t local_header_offset = 0;
  std::string name;
};

struct ZipArchive {
  std::string name;
  std::FILE* file = nullptr;
  int64_t length = 0;
  std::vector<uint8_t> ecd;
  std::vector<uint8_t> directory;
  uint32_t position = 0;
  ZipEntry current;
  uint32_t signature = 0;
  uint16_t disk_number = 0, directory_disk = 0;
  uint16_t disk_entries = 0, total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;
};

constexpr int kZipOk = 0;
constexpr int kZipReadError = -1;
constexpr int kZipUnsupported = -2;
constexpr int kZipDamaged = -3;

// Null after reporting why.
ZipArchive* zip_open(const char* name);
// Null at the end of the directory (silently) or after reporting a damaged
// record.
const ZipEntry* zip_next_entry(ZipArchive* archive);
// Writes exactly the entry's uncompressed size into `buffer`.
[[nodiscard]] int zip_read_member(ZipArchive* archive, const ZipEntry& entry, uint8_t* buffer);
void zip_close(ZipArchive* archive);
// Console explanation (unless quiet) and a line in Trov_ZIP.txt.
void zip_report_error(const char* archive_name, const char* reason, const char* explanation);

}  // namespace archive
