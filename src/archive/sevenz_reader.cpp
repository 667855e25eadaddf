// The 7z reader: libarchive's 7z format (sevenz_libarchive.cpp) reading
// through callbacks over our own file handle or a span of memory, so every
// byte it sees comes through the platform layer and no path reaches it.
#include "archive/sevenz_reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/sevenz_libarchive_internal.h"
#include "archive/sevenz_list_internal.h"
#include "core/byte_order.h"
#include "platform/platform.h"

namespace archive {

namespace {

struct HandleFree {
  void operator()(sevenz_la::Handle* h) const { sevenz_la::la_free(h); }
};

}  // namespace

struct SevenZipState {
  SevenZipState() = default;
  ~SevenZipState() {
    handle.reset();  // libarchive lets go of the file before it closes
    file.reset();
  }
  SevenZipState(const SevenZipState&) = delete;
  SevenZipState& operator=(const SevenZipState&) = delete;

  platform::UniqueReadFile file;
  const uint8_t* memory = nullptr;  // set for a span of memory instead of a file
  uint64_t size = 0;
  uint64_t position = 0;
  bool read_failed = false;  // the platform layer refused a read
  std::vector<uint8_t> chunk;
  std::unique_ptr<sevenz_la::Handle, HandleFree> handle;
  bool has_entry = false;  // a member was given and not read yet
  sevenz_la::EntryFacts entry;
  std::string entry_name;  // its name, taken while it converts as UTF-8
  uint64_t listed = 0;  // listed sizes of the members walked so far
};

namespace {

// Reads from a file go in pieces of this size; libarchive keeps its own
// look-ahead over them.
constexpr uint32_t kChunk = 1u << 17;

int64_t sz_read(void* data, const void** out) {
  auto* s = static_cast<SevenZipState*>(data);
  if (s->position >= s->size) return 0;
  const uint64_t left = s->size - s->position;
  if (s->memory) {
    // Memory is handed over whole from the position: no copy.
    *out = s->memory + s->position;
    s->position = s->size;
    return static_cast<int64_t>(left);
  }
  const uint32_t want = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
  uint32_t got = 0;
  if (!platform::read_at(s->file, s->position, s->chunk.data(), want, &got).ok()) {
    s->read_failed = true;
    return -1;
  }
  s->position += got;
  *out = s->chunk.data();
  return got;
}

int64_t sz_seek(void* data, int64_t offset, int whence) {
  auto* s = static_cast<SevenZipState*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s->position);
  if (whence == SEEK_END) base = static_cast<int64_t>(s->size);
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  const int64_t to = base + offset;
  if (to < 0 || static_cast<uint64_t>(to) > s->size) return -1;
  s->position = static_cast<uint64_t>(to);
  return to;
}

// Sorts a libarchive failure into the reader's kinds. libarchive gives no
// code for a password or a missing coder, only its messages, which are its
// own fixed texts (never bytes of the archive).
Status sz_error_kind(const SevenZipState* s, bool entry_encrypted) {
  if (s->read_failed) return archive_error(kErrRead);
  if (entry_encrypted) return archive_error(kErrEncrypted);
  const char* text = sevenz_la::la_error_text(s->handle.get());
  if (std::strstr(text, "ncrypt") || std::strstr(text, "assphrase")) return archive_error(kErrEncrypted);
  if (std::strstr(text, "nsupported") || std::strstr(text, "codec") || std::strstr(text, "not supported")) {
    return archive_error(kErrUnsupported);
  }
  return archive_error(kErrDamaged);
}

// Reads `size` bytes at `offset` of the archive; false when they are not all there.
bool sz_read_exact(SevenZipState* s, uint64_t offset, uint8_t* out, size_t size) {
  if (offset > s->size || size > s->size - offset) return false;
  if (size == 0) return true;
  if (s->memory) {
    std::memcpy(out, s->memory + offset, size);
    return true;
  }
  uint32_t got = 0;
  if (!platform::read_at(s->file, offset, out, static_cast<uint32_t>(size), &got).ok()) {
    s->read_failed = true;
    return false;
  }
  return got == size;
}

bool sz_read_exact_cb(void* source, uint64_t offset, uint8_t* out, size_t size) {
  return sz_read_exact(static_cast<SevenZipState*>(source), offset, out, size);
}

// Keeps the failure on the reader as well as handing it back.
Status sz_fail(SevenZipReader* rd, Status why) {
  rd->error = why;
  return why;
}

Status sz_start(SevenZipReader* rd) {
  SevenZipState* s = rd->state.get();
  // The signature header: signature, version, its CRC, and where the
  // member list lies (offset after these 32 bytes, size) with its CRC. A 7z
  // is one from its first byte (a self-extracting program is not a .7z).
  static constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  uint8_t start[32];
  if (!sz_read_exact(s, 0, start, sizeof start) || std::memcmp(start, kSignature, sizeof kSignature) != 0) {
    return sz_fail(rd, archive_error(s->read_failed ? kErrRead : kErrNotArchive));
  }
  const SevenZipListVerdict verdict = sevenzip_check_list(s, sz_read_exact_cb, s->size, core::load_le64(start + 12),
                                                         core::load_le64(start + 20));
  if (s->read_failed || verdict != SevenZipListVerdict::kBelievable) {
    return sz_fail(rd, archive_error(s->read_failed                                 ? kErrRead
                                     : verdict == SevenZipListVerdict::kTooLarge ? kErrBudget
                                                                                  : kErrDamaged));
  }
  s->handle.reset(sevenz_la::la_open(s, sz_read, sz_seek));
  if (!s->handle) return sz_fail(rd, archive_error(s->read_failed ? kErrRead : kErrNotArchive));
  return Status();
}

}  // namespace

SevenZipReader::SevenZipReader() = default;
SevenZipReader::~SevenZipReader() = default;

Status sevenzip_open_file(SevenZipReader* rd, std::string_view path) {
  sevenzip_close(rd);
  rd->state = std::make_unique<SevenZipState>();
  SevenZipState* s = rd->state.get();
  if (!platform::open_read_file(std::string(path), &s->file).ok()) {
    return sz_fail(rd, archive_error(kErrRead));
  }
  s->size = s->file->size;
  s->chunk.resize(kChunk);
  return sz_start(rd);
}

Status sevenzip_open_memory(SevenZipReader* rd, const uint8_t* data, size_t size) {
  sevenzip_close(rd);
  rd->state = std::make_unique<SevenZipState>();
  SevenZipState* s = rd->state.get();
  s->memory = data;
  s->size = size;
  return sz_start(rd);
}

void sevenzip_close(SevenZipReader* rd) {
  rd->state.reset();
  rd->error = Status();
  rd->damaged = false;
}

bool sevenzip_next_member(SevenZipReader* rd, SevenZipMember* out) {
  SevenZipState* s = rd->state.get();
  if (!s || !s->handle || rd->damaged) return false;
  rd->error = Status();
  s->has_entry = false;
  // Going on past a member that was not read may decode it (in a solid
  // block), so the sizes walked count against the budget before libarchive
  // starts on them.
  if (s->listed > kSevenZipDecodeBudget) {
    rd->error = archive_error(kErrBudget);
    rd->damaged = true;
    return false;
  }
  sevenz_la::EntryFacts e;
  sevenz_la::Status st;
  {
    // libarchive turns the stored UTF-16 names into the thread's multibyte
    // form here.
    const platform::Utf8Names utf8;
    st = sevenz_la::la_next(s->handle.get(), &e);
    s->entry_name = e.name ? e.name : "";
  }
  if (st == sevenz_la::kEof) return false;
  if (st != sevenz_la::kOk && st != sevenz_la::kWarn) {
    rd->error = sz_error_kind(s, false);
    rd->damaged = true;
    return false;
  }
  s->entry = e;
  s->has_entry = true;
  out->name = s->entry_name;
  out->is_file = e.is_file;
  out->size = e.is_file && e.size > 0 ? static_cast<uint64_t>(e.size) : 0;
  s->listed += out->size;
  return true;
}

Status sevenzip_read_member(SevenZipReader* rd, uint8_t* buffer, uint32_t cap, uint32_t* got) {
  *got = 0;
  rd->error = Status();
  SevenZipState* s = rd->state.get();
  if (!s || !s->has_entry) return sz_fail(rd, archive_error(kErrDamaged));
  s->has_entry = false;  // a member is read once
  const int64_t listed = s->entry.size;
  if (listed < 0 || static_cast<uint64_t>(listed) > cap) return sz_fail(rd, archive_error(kErrTooLarge));
  uint32_t filled = 0;
  for (;;) {
    const void* block = nullptr;
    size_t block_size = 0;
    int64_t offset = 0;
    const sevenz_la::Status st = sevenz_la::la_read_block(s->handle.get(), &block, &block_size, &offset);
    if (st == sevenz_la::kEof) break;
    if (st != sevenz_la::kOk) {  // a warning here is a stored CRC that did not match
      *got = filled;
      return sz_fail(rd, sz_error_kind(s, s->entry.encrypted));
    }
    // The blocks follow one another; one that would reach past the listed
    // size (which the caller's room holds) is damage, never written.
    if (offset != static_cast<int64_t>(filled) || block_size > cap - filled) {
      *got = filled;
      return sz_fail(rd, archive_error(kErrDamaged));
    }
    if (block_size) std::memcpy(buffer + filled, block, block_size);
    filled += static_cast<uint32_t>(block_size);
  }
  *got = filled;
  if (filled != static_cast<uint64_t>(listed)) return sz_fail(rd, archive_error(kErrDamaged));
  return Status();
}

}  // namespace archive
