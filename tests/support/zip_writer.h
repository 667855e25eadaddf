// A small ZIP writer for tests, with every field of the local headers, the
// central directory and its end record under the test's control, so damaged
// and hostile archives can be built byte for byte. Also raw deflate and gzip
// helpers over zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

struct ZipMember {
  std::string name;
  Bytes data;           // the member's bytes before compression
  uint16_t method = 8;  // 0 stored, 8 deflated; any other method stores `data` as it stands
  // The bytes placed after the local header instead of `data` packed by
  // `method` (a cut deflate stream, say).
  std::optional<Bytes> payload;
  // Header fields; left empty they are derived from `data` and `payload`.
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
  uint8_t version_needed = 20;
  uint8_t system_needed = 0;
  uint16_t disk_start = 0;
  // Central-directory record only.
  std::optional<uint16_t> dir_name_length;
  std::optional<uint16_t> dir_extra_length;
  std::optional<uint32_t> local_header_offset;
  Bytes dir_extra;
  Bytes dir_comment;
};

struct ZipLayout {
  std::vector<ZipMember> members;
  Bytes comment;
  // End-record fields; left empty they describe the archive as written.
  std::optional<uint16_t> disk_number, directory_disk, disk_entries, total_entries;
  std::optional<uint32_t> directory_size, directory_offset;
  std::optional<uint16_t> comment_length;
};

Bytes build_zip(const ZipLayout& layout);

// Shorthand for a one-member archive.
Bytes zip_of(const std::string& name, const Bytes& data, uint16_t method = 8);

// Raw deflate data (no header, no check value), as a ZIP member holds it.
Bytes deflate_raw(const Bytes& data);
// A gzip file of one stream.
Bytes gzip_of(const Bytes& data);

}  // namespace testsupport
