// A small reader of ZIP archives: finds the end-of-central-directory record,
// walks the central directory from memory, and reads one stored or deflated
// member into a caller's buffer. It never changes an archive.
//
// Format notes: all numbers are little-endian and read byte by byte. The
// record searched for is the last "PK\5\6" that leaves room for its 22 fixed
// bytes; the comment length is not trusted. Every claim of the archive (the
// directory's place and size, a record's name length) is checked against the
// file or the loaded directory before anything is read or allocated by it.
// General-purpose flags are read but not acted on: an encrypted member simply
// fails to inflate, or its stored bytes are taken as they are.
//
// The reader prints and writes nothing: a failure leaves its reason (for an
// error log) and its explanation (for the user) in a ZipError, and the
// caller decides where they go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_status.h"
#include "platform/platform.h"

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

// Both texts are fixed strings of the reader; null when nothing failed or
// when a failure has no reason to give (an allocation).
struct ZipError {
  const char* reason = nullptr;
  const char* explanation = nullptr;
};

// Owned by a std::unique_ptr from zip_open or zip_open_memory; the file
// closes with it.
struct ZipArchive {
  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Back to the directory's first record, with no error and no damage seen:
  // the walk a fresh open would give, from the bytes already loaded.
  void rewind();

  std::string name;
  platform::UniqueReadFile file;    // the archive on disk, or
  const uint8_t* memory = nullptr;  // the caller's copy of its bytes
  int64_t length = 0;
  const uint8_t* ecd = nullptr;  // from the record's signature to the end of the file
  std::unique_ptr<uint8_t[]> ecd_own;  // where `ecd` is not in `tail`
  uint32_t ecd_length = 0;
  const uint8_t* directory = nullptr;  // the whole central directory
  std::unique_ptr<uint8_t[]> directory_own;  // where `directory` is not in `tail`
  uint32_t position = 0;                 // next record in `directory`
  // Set when the walk stopped at a record that does not fit the directory:
  // entries after it, if any, were never seen.
  bool damaged = false;
  ZipError error;  // left by the last zip_next_entry or zip_read_member that failed
  ZipEntry current;
  uint32_t signature = 0;
  uint16_t disk_number = 0, directory_disk = 0;
  uint16_t disk_entries = 0, total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;
  const uint8_t* comment = nullptr;  // view into `ecd`, after its 22 fixed bytes
  // The file's last bytes, read with one read when the archive was opened:
  // the end record, and for most archives the directory and the members too.
  // For an archive in memory, a view of it.
  const uint8_t* tail = nullptr;
  std::unique_ptr<uint8_t[]> tail_own;
  int64_t tail_start = 0;
  uint32_t tail_size = 0;
};

// The first read of an archive takes its last bytes, this many or the whole
// file: the longest comment, the end record, and often all the rest.
constexpr uint32_t kZipTailRead = 0x10000 + 22;
// Where the record is not in them, it is looked for in windows of the file's end that start at this
// size and double...
constexpr uint32_t kZipEcdFirstWindow = 2048;
// ...up to this one, which holds the longest comment the record can announce
// (65,535 bytes) after its 22 fixed bytes with room to spare. A file that has
// no record there is not read any further, however large it is.
constexpr uint32_t kZipEcdLastWindow = 0x20000;

// The archive, or on failure kErrRead (the file), kErrDamaged, kErrUnsupported
// (spanned disks) or kErrNoMemory, with the reason in *error (which may be
// null). Opening costs an open, a size query and one positioned read for
// most archives.
[[nodiscard]] Result<std::unique_ptr<ZipArchive>> zip_open(std::string_view name, ZipError* error);
// As zip_open, for the whole archive already in memory (read ahead by the
// walk, or a fuzzer's input); the bytes must outlive the archive. Every
// result is the one zip_open gives for a file of these bytes.
[[nodiscard]] Result<std::unique_ptr<ZipArchive>> zip_open_memory(const uint8_t* bytes, uint32_t size,
                                                                  std::string_view name, ZipError* error);
// Null at the end of the directory, or at a damaged record (which sets
// `damaged` and `error`).
[[nodiscard]] const ZipEntry* zip_next_entry(ZipArchive* archive);
// Writes exactly the entry's uncompressed size into `buffer`, which the caller
// made large enough; no byte past that size is touched. A failure
// (kErrRead, kErrUnsupported, kErrDamaged) sets `error` when it has a reason.
[[nodiscard]] Status zip_read_member(ZipArchive* archive, const ZipEntry& entry, uint8_t* buffer);

}  // namespace archive
