// ZIP reader: end-of-central-directory search, directory walk from memory,
// stored and deflated members (inflated whole, through the core codec).
#include "archive/zip_reader.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/byte_order.h"
#include "core/deflate_codec.h"
#include "platform/platform.h"

namespace archive {
namespace {

constexpr const char kExplainFilesystem[] = "Your filesystem seems to be corrupt, please check it";
constexpr const char kExplainCorrupt[] = "The zipfile seems to be corrupt, please check it";
constexpr const char kExplainFormat[] =
    "The format of this zipfile is not supported, please recompress it";

constexpr uint32_t kEcdFixed = 22;
constexpr uint32_t kDirRecordFixed = 46;
constexpr uint32_t kLocalHeaderFixed = 30;
constexpr uint32_t kInflateChunk = 32768;
// Highest "version needed" whose deflate data we inflate (2.0).
constexpr uint8_t kMaxVersionNeeded = 20;

using Opened = Result<std::unique_ptr<ZipArchive>>;

// Hands the caller the reason opening failed; what was acquired so far goes
// with the archive the caller never receives.
Opened open_give_up(ZipError* error, int code, const char* reason, const char* explanation) {
  if (error) *error = ZipError{reason, explanation};
  return Opened{archive_error(code), nullptr};
}

// Reads `size` bytes at `offset`, all of them or nothing: from the archive
// in memory, or with one positioned read of the file (no seek).
bool source_read(ZipArchive* zip, int64_t offset, uint8_t* dest, uint32_t size) {
  if (offset < 0 || offset > zip->length || size > zip->length - offset) return false;
  if (zip->memory) {
    std::memcpy(dest, zip->memory + offset, size);
    return true;
  }
  uint32_t got = 0;
  return platform::read_at(zip->file, static_cast<uint64_t>(offset), dest, size, &got).ok() &&
         got == size;
}

// The last record signature in `buf` that leaves room for the fixed part.
// A `buf` that lives as long as the archive (its tail) is pointed into;
// any other is copied from.
bool ecd_take(ZipArchive* zip, const uint8_t* buf, uint32_t size, bool lasting) {
  if (size < kEcdFixed) return false;
  for (uint32_t at = size - kEcdFixed + 1; at-- > 0;) {
    const uint8_t* p = buf + at;
    if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
      zip->ecd_length = size - at;
      if (lasting) {
        zip->ecd = p;
        return true;
      }
      zip->ecd_own.reset(new (std::nothrow) uint8_t[zip->ecd_length]);
      if (!zip->ecd_own) return false;
      std::memcpy(zip->ecd_own.get(), p, zip->ecd_length);
      zip->ecd = zip->ecd_own.get();
      return true;
    }
  }
  return false;
}

// Takes the file's last bytes with one read (an archive in memory is only
// looked at). Scanning them back from the end finds the same record as the
// wider and wider windows below would.
bool tail_read(ZipArchive* zip) {
  const uint32_t size = zip->length <= static_cast<int64_t>(kZipTailRead) ? static_cast<uint32_t>(zip->length)
                                                                          : kZipTailRead;
  const int64_t start = zip->length - size;
  if (zip->memory) {
    zip->tail = zip->memory + start;
  } else {
    zip->tail_own.reset(new (std::nothrow) uint8_t[size]);
    if (!zip->tail_own || !source_read(zip, start, zip->tail_own.get(), size)) {
      zip->tail_own.reset();
      return false;
    }
    zip->tail = zip->tail_own.get();
  }
  zip->tail_start = start;
  zip->tail_size = size;
  return true;
}

// The bytes [offset, offset + size) where the tail holds them all, else null.
const uint8_t* tail_view(const ZipArchive* zip, int64_t offset, uint64_t size) {
  if (!zip->tail || offset < zip->tail_start) return nullptr;
  if (static_cast<uint64_t>(offset - zip->tail_start) + size > zip->tail_size) return nullptr;
  return zip->tail + (offset - zip->tail_start);
}

// Looks for the record in ever wider windows at the end of the file.
bool ecd_find(ZipArchive* zip) {
  if (tail_read(zip)) {
    if (ecd_take(zip, zip->tail, zip->tail_size, true)) return true;
    if (zip->tail_start == 0) return false;  // the whole file has no record
  }
  uint32_t window = kZipEcdFirstWindow;
  for (;;) {
    const bool whole_file = zip->length <= static_cast<int64_t>(window);
    const uint32_t size = whole_file ? static_cast<uint32_t>(zip->length) : window;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
    if (!buf || !source_read(zip, zip->length - size, buf.get(), size)) return false;
    if (ecd_take(zip, buf.get(), size, false)) return true;
    if (whole_file || window >= kZipEcdLastWindow) return false;
    window *= 2;
  }
}

void ecd_parse(ZipArchive* zip) {
  const uint8_t* p = zip->ecd;
  zip->signature = core::load_le32(p);
  zip->disk_number = core::load_le16(p + 4);
  zip->directory_disk = core::load_le16(p + 6);
  zip->disk_entries = core::load_le16(p + 8);
  zip->total_entries = core::load_le16(p + 10);
  zip->directory_size = core::load_le32(p + 12);
  zip->directory_offset = core::load_le32(p + 16);
  zip->comment_length = core::load_le16(p + 20);
  zip->comment = p + kEcdFixed;
}

void record_parse(const uint8_t* p, ZipEntry* e) {
  e->signature = core::load_le32(p);
  e->version_made = p[4];
  e->host_made = p[5];
  e->version_needed = p[6];
  e->system_needed = p[7];
  e->flags = core::load_le16(p + 8);
  e->method = core::load_le16(p + 10);
  e->mod_time = core::load_le16(p + 12);
  e->mod_date = core::load_le16(p + 14);
  e->crc = core::load_le32(p + 16);
  e->compressed_size = core::load_le32(p + 20);
  e->uncompressed_size = core::load_le32(p + 24);
  e->name_length = core::load_le16(p + 28);
  e->extra_length = core::load_le16(p + 30);
  e->comment_length = core::load_le16(p + 32);
  e->disk_start = core::load_le16(p + 34);
  e->internal_attr = core::load_le16(p + 36);
  e->external_attr = core::load_le32(p + 38);
  e->local_header_offset = core::load_le32(p + 42);
}

// Finds where the member's data starts, from its local header.
Status member_find_data(ZipArchive* zip, const ZipEntry& e, int64_t* data) {
  const uint8_t* header = tail_view(zip, e.local_header_offset, kLocalHeaderFixed);
  uint8_t read[kLocalHeaderFixed];
  if (!header) {
    if (!source_read(zip, e.local_header_offset, read, sizeof read)) {
      zip->error = ZipError{"Reading header", kExplainCorrupt};
      return archive_error(kErrRead);
    }
    header = read;
  }
  *data = static_cast<int64_t>(e.local_header_offset) + kLocalHeaderFixed + core::load_le16(header + 26) +
          core::load_le16(header + 28);
  return Status();
}

// The member's `size` bytes of data: a view into the tail where it holds
// them, else read into `own`. Data that runs past the end of the file is
// damaged; it is never allocated for.
Status member_data(ZipArchive* zip, const ZipEntry& e, uint32_t size, std::unique_ptr<uint8_t[]>* own,
                   const uint8_t** bytes) {
  int64_t data = 0;
  if (const Status found = member_find_data(zip, e, &data); !found.ok()) return found;
  if ((*bytes = tail_view(zip, data, size)) != nullptr) return Status();
  if (data + static_cast<int64_t>(size) > zip->length) return archive_error(kErrDamaged);
  own->reset(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!*own || !source_read(zip, data, own->get(), size)) return archive_error(kErrDamaged);
  *bytes = own->get();
  return Status();
}

// Inflates exactly `out_size` bytes of raw deflate data into `out`, which
// nothing writes past. The data must end in its last 32 KiB, where reading
// it a chunk at a time would have met its end.
bool member_inflate(uint8_t* out, uint32_t out_size, const uint8_t* in, uint32_t in_size) {
  if (in_size == 0) return false;
  size_t used = 0;
  if (!core::inflate_raw_exact(in, in_size, out, out_size, &used)) return false;
  const uint32_t last_chunk = in_size % kInflateChunk ? in_size % kInflateChunk : kInflateChunk;
  return used > in_size - last_chunk;
}

// Why a member cannot be read at all, before any of its data is touched;
// success when nothing stands in the way.
Status member_refusal(ZipArchive* zip, const ZipEntry& e) {
  if (e.method == 0) {
    if (e.compressed_size == e.uncompressed_size) return Status();
    zip->error = ZipError{"Wrong uncompressed size in store compression", kExplainCorrupt};
    return archive_error(kErrDamaged);
  }
  if (e.method != 8) {
    zip->error = ZipError{"Compression method unsupported", kExplainFormat};
    return archive_error(kErrUnsupported);
  }
  if (e.version_needed > kMaxVersionNeeded) {
    zip->error = ZipError{"Version too new", kExplainFormat};
    return archive_error(kErrUnsupported);
  }
  if (e.system_needed != 0) {
    zip->error = ZipError{"OS not supported", kExplainFormat};
    return archive_error(kErrUnsupported);
  }
  if (e.disk_start != zip->disk_number) {
    zip->error = ZipError{"Cannot span disks", kExplainFormat};
    return archive_error(kErrUnsupported);
  }
  return Status();
}

}  // namespace

namespace {

// Everything of opening after the source is in place: the end record, then
// the whole directory.
Opened open_parse(std::unique_ptr<ZipArchive> zip, ZipError* error) {
  if (zip->length == 0) return open_give_up(error, kErrDamaged, "Empty file", kExplainCorrupt);
  if (!ecd_find(zip.get())) return open_give_up(error, kErrDamaged, "Reading ECD", kExplainCorrupt);
  ecd_parse(zip.get());
  if (zip->disk_number != zip->directory_disk || zip->disk_entries != zip->total_entries ||
      zip->total_entries == 0) {
    return open_give_up(error, kErrUnsupported, "Cannot span disks", kExplainFormat);
  }
  // The directory's claimed place must lie inside the file before a single
  // byte is allocated for it: a forged size must not cost that much memory.
  if (static_cast<int64_t>(zip->directory_offset) + zip->directory_size > zip->length) {
    return open_give_up(error, kErrDamaged, "Reading central directory", kExplainCorrupt);
  }
  // Most directories lie in the tail, which lasts as long as the archive.
  if ((zip->directory = tail_view(zip.get(), zip->directory_offset, zip->directory_size)) == nullptr) {
    zip->directory_own.reset(new (std::nothrow) uint8_t[zip->directory_size ? zip->directory_size : 1]);
    if (!zip->directory_own) return open_give_up(error, kErrNoMemory, nullptr, nullptr);
    if (!source_read(zip.get(), zip->directory_offset, zip->directory_own.get(), zip->directory_size)) {
      return open_give_up(error, kErrDamaged, "Reading central directory", kExplainCorrupt);
    }
    zip->directory = zip->directory_own.get();
  }
  zip->position = 0;
  return Opened{Status(), std::move(zip)};
}

std::unique_ptr<ZipArchive> open_new(std::string_view name, ZipError* error) {
  if (error) *error = ZipError{};
  std::unique_ptr<ZipArchive> zip(new (std::nothrow) ZipArchive);
  if (zip) zip->name = name;
  return zip;
}

}  // namespace

ZipArchive::~ZipArchive() = default;

void ZipArchive::rewind() {
  position = 0;
  damaged = false;
  error = ZipError{};
}

Opened zip_open(std::string_view name, ZipError* error) {
  std::unique_ptr<ZipArchive> zip = open_new(name, error);
  if (!zip) return Opened{archive_error(kErrNoMemory), nullptr};
  if (!platform::open_read_file(zip->name, &zip->file).ok()) {
    return open_give_up(error, kErrRead, "Opening for reading", kExplainFilesystem);
  }
  zip->length = static_cast<int64_t>(zip->file->size);
  if (zip->length < 0) return open_give_up(error, kErrRead, "Get file size", kExplainFilesystem);
  return open_parse(std::move(zip), error);
}

Opened zip_open_memory(const uint8_t* bytes, uint32_t size, std::string_view name, ZipError* error) {
  std::unique_ptr<ZipArchive> zip = open_new(name, error);
  if (!zip) return Opened{archive_error(kErrNoMemory), nullptr};
  static const uint8_t kNothing = 0;
  zip->memory = bytes ? bytes : &kNothing;
  zip->length = bytes ? size : 0;
  return open_parse(std::move(zip), error);
}

const ZipEntry* zip_next_entry(ZipArchive* zip) {
  if (!zip || zip->position >= zip->directory_size) return nullptr;
  const uint32_t left = zip->directory_size - zip->position;
  const uint8_t* p = zip->directory + zip->position;
  // The fixed part and the name must lie inside the loaded directory; the
  // extra field and the comment are skipped over, never read.
  if (left < kDirRecordFixed || left - kDirRecordFixed < core::load_le16(p + 28)) {
    zip->error = ZipError{"Invalid filename length in directory", kExplainCorrupt};
    zip->damaged = true;
    zip->position = zip->directory_size;
    return nullptr;
  }
  ZipEntry& e = zip->current;
  record_parse(p, &e);
  e.name.assign(reinterpret_cast<const char*>(p + kDirRecordFixed), e.name_length);
  const uint64_t next = static_cast<uint64_t>(zip->position) + kDirRecordFixed + e.name_length +
                        e.extra_length + e.comment_length;
  // Lengths that run past the directory end the listing at the next call.
  zip->position = next > zip->directory_size ? zip->directory_size : static_cast<uint32_t>(next);
  return &e;
}

Status zip_read_member(ZipArchive* zip, const ZipEntry& e, uint8_t* buffer) {
  if (const Status refused = member_refusal(zip, e); !refused.ok()) return refused;
  std::unique_ptr<uint8_t[]> own;
  const uint8_t* bytes = nullptr;
  const Status data = member_data(zip, e, e.compressed_size, &own, &bytes);
  if (data.is(kErrRead)) return data;
  if (e.method == 0) {
    if (!data.ok()) {
      zip->error = ZipError{"Reading compressed data", kExplainCorrupt};
      return archive_error(kErrRead);
    }
    std::memcpy(buffer, bytes, e.compressed_size);
    return Status();
  }
  if (!data.ok() || !member_inflate(buffer, e.uncompressed_size, bytes, e.compressed_size)) {
    zip->error = ZipError{"Inflating compressed data", kExplainCorrupt};
    return archive_error(kErrDamaged);
  }
  return Status();
}

}  // namespace archive
