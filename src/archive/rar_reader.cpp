// Reader of RAR archives in the 1.5/2.0 block format: walks the block
// headers, lists the file headers, and delivers one member's bytes, reading
// stored members directly and handing compressed ones to rar_unpack.
//
// Format notes:
// - A 7-byte marker, a 13-byte archive header (flag 0x0008: solid) whose
//   head_size may include an archive comment, then blocks. Every block is
//   read in the 32-byte layout of a file header; flag 0x8000 means pack_size
//   bytes of data follow the block's head_size bytes. Type 0x74 is a file
//   header (its name follows at offset 32); every other block, including the
//   0x77 sub-blocks (owner, access rights) that RAR 2.x writes after a file
//   header on Unix, is skipped by that size.
// - A member's packed data starts at its block's start plus head_size: file
//   comments and other fields may sit between the name and the data.
// - In a solid archive each member continues the dictionary of the one
//   before, so every member up to the wanted one is unpacked in order. The
//   reader keeps its walk and the decoder between requests, so members taken
//   in archive order are each decoded once.
// - No header CRC and no member CRC is checked here; the caller compares the
//   delivered size with the listed one and identifies the bytes itself.
#include "archive/rar_reader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "archive/rar_unpack_internal.h"
#include "core/byte_order.h"
#include "platform/platform.h"

namespace archive {

namespace {

constexpr uint8_t kMarkerRar[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kMarkerOld[7] = {0x5A, 0x65, 0x6D, 0x62, 0x72, 0x61, 0x21};
constexpr uint32_t kMarkerSize = 7;
constexpr uint32_t kArchiveHeaderSize = 13;
constexpr uint32_t kBlockHeaderSize = 32;
constexpr uint16_t kMinHeadSize = 7;
// The header values the reader acts on, as the format numbers them.
enum RarHeaderCode : uint16_t {
  kTypeFile = 0x74,          // head_type of a file header
  kMethodStored = 0x30,      // method of a member stored as it is
  kArcFlagSolid = 0x0008,    // archive flag: members continue each other
  kFlagDataFollows = 0x8000, // block flag: pack_size bytes follow the header
};
constexpr size_t kNameCompareSize = 512;

struct BlockHeader : RarMemberFacts {
  uint8_t head_type = 0;
  uint16_t head_flags = 0;
  uint16_t head_size = 0;
  uint64_t data_pos = 0;  // where the packed data starts
  uint64_t next_pos = 0;  // where the next block starts
};

// A position in the block walk: where the next block starts and the index
// the next file header will have.
struct WalkCursor {
  uint64_t pos = 0;
  uint32_t index = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

struct RarReaderState {
  std::unique_ptr<std::FILE, FileCloser> file;  // when opened from a path
  RarUnpack un;               // its src is the archive
  uint16_t arc_flags = 0;
  uint64_t first_block = 0;
  BlockHeader head;  // the file header the walk stands on
  char name[kRarMaxNameSize + 1] = {};
  // The extraction walk. While `valid`, the decoder holds exactly the state
  // that decoding the members before `walk.index` left.
  WalkCursor walk;
  bool valid = false;
};

namespace {

// The marker and the archive header. A file that starts with neither marker
// is no archive. A head_size above 13 holds an archive comment to skip; one
// below 13 has nothing to skip: going back would reread the archive header
// as a block.
bool rd_check_marker(RarReaderState& st) {
  uint8_t mark[kMarkerSize];
  uint8_t hdr[kArchiveHeaderSize];
  if (source_read(&st.un.src, mark, kMarkerSize) != kMarkerSize) return false;
  if (std::memcmp(mark, kMarkerRar, sizeof mark) != 0 &&
      std::memcmp(mark, kMarkerOld, sizeof mark) != 0) {
    return false;
  }
  if (source_read(&st.un.src, hdr, kArchiveHeaderSize) != kArchiveHeaderSize) return false;
  st.arc_flags = core::load_le16(hdr + 3);
  const uint16_t head_size = core::load_le16(hdr + 5);
  st.first_block = kMarkerSize + (head_size > kArchiveHeaderSize ? head_size : kArchiveHeaderSize);
  return true;
}

Status rd_open(RarReader* rd) {
  RarReaderState& st = *rd->state;
  if (!rd_check_marker(st)) {
    rar_close(rd);
    return archive_error(kErrNotArchive);
  }
  st.walk = WalkCursor{st.first_block, 0};
  st.valid = false;
  return Status();
}

BlockHeader rd_parse_block(const uint8_t* b, uint64_t start) {
  BlockHeader h;
  h.head_type = b[2];
  h.head_flags = core::load_le16(b + 3);
  h.head_size = core::load_le16(b + 5);
  h.pack_size = core::load_le32(b + 7);
  h.unp_size = core::load_le32(b + 11);
  h.host_os = b[15];
  h.file_crc = core::load_le32(b + 16);
  h.file_time = core::load_le32(b + 20);
  h.unp_ver = b[24];
  h.method = b[25];
  h.name_size = core::load_le16(b + 26);
  h.file_attr = core::load_le32(b + 28);
  h.data_pos = start + h.head_size;
  h.next_pos = h.data_pos + ((h.head_flags & kFlagDataFollows) ? h.pack_size : 0);
  return h;
}

// From the cursor to the next file header, which becomes current with its
// name in st.name; the cursor moves past it. False when the walk ends.
bool rd_next_file_header(RarReaderState& st, WalkCursor* cur) {
  RarSource& src = st.un.src;
  for (;;) {
    const uint64_t start = cur->pos;
    if (!source_seek(&src, start)) return false;
    uint8_t b[kBlockHeaderSize];
    // A header cut short by the end of the file ends the walk.
    if (source_read(&src, b, kBlockHeaderSize) != kBlockHeaderSize) return false;
    BlockHeader h = rd_parse_block(b, start);
    if (h.head_size < kMinHeadSize) return false;
    if (h.next_pos <= start) return false;
    cur->pos = h.next_pos;
    if (h.head_type != kTypeFile) continue;  // sub-blocks, comments, recovery data
    if (h.name_size > kRarMaxNameSize) h.name_size = kRarMaxNameSize;
    if (source_read(&src, reinterpret_cast<uint8_t*>(st.name), h.name_size) != h.name_size) {
      return false;
    }
    st.name[h.name_size] = '\0';
    st.head = h;
    cur->index += 1;
    return true;
  }
}

void rd_fold_name(std::string_view in, char* out) {
  size_t i = 0;
  for (; i + 1 < kNameCompareSize && i < in.size() && in[i] != '\0'; ++i) {
    char c = in[i];
    if (c == '\\' || c == '/') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[i] = c;
  }
  out[i] = '\0';
}

// Case-insensitive for a..z; backslash, slash and underscore all match.
bool names_match(std::string_view wanted, const char* stored) {
  char a[kNameCompareSize];
  char b[kNameCompareSize];
  rd_fold_name(wanted, a);
  rd_fold_name(stored, b);
  return std::strcmp(a, b) == 0;
}

bool rd_version_supported(const BlockHeader& h) {
  if (h.unp_ver < 13 || h.unp_ver > 20) return false;
  // Compressed members older than 2.0 use methods this decoder does not
  // have; decoding them as 2.0 would deliver wrong bytes.
  return h.method == kMethodStored || h.unp_ver == 20;
}

// Unpacks the current member into the window, and into out_buf when that
// is given. False when its version is refused.
bool rd_process_member(RarReader* rd, uint8_t* out_buf, uint32_t* out_count) {
  RarReaderState& st = *rd->state;
  const BlockHeader& h = st.head;
  if (!rd_version_supported(h)) {
    rd->unsupported_version = true;
    return false;
  }
  RarSource& src = st.un.src;
  src.packed_left = source_seek(&src, h.data_pos) ? h.pack_size : 0;
  if (h.method == kMethodStored) {
    if (out_buf) *out_count = source_read_packed(&src, h.unp_size, out_buf);
    return true;
  }
  // Only a solid archive carries anything from one member to the next.
  if ((st.arc_flags & kArcFlagSolid) == 0) rar_unpack_forget(&st.un);
  rar_unpack(&st.un, h.unp_size, h.head_flags, out_buf);
  if (out_buf) *out_count = st.un.out_count;
  if (out_buf && (st.un.ran_past || st.un.bad_code)) rd->damaged = true;
  return true;
}

// What an extraction is after: member `index`, or with `by_name` set the
// first member of that name.
struct Wanted {
  uint32_t index = 0;
  bool by_name = false;
  std::string_view name;
};

Status rd_extract(RarReader* rd, const Wanted& want, std::unique_ptr<uint8_t[]>* out_buffer, uint32_t* out_size,
                  uint32_t max_unp_size) {
  out_buffer->reset();
  *out_size = 0;
  rd->damaged = false;
  if (!rd->state) return archive_error(kErrNotArchive);
  RarReaderState& st = *rd->state;
  if (!rar_unpack_init(&st.un)) return archive_error(kErrNoMemory);
  if (!st.valid || want.by_name || want.index < st.walk.index) {
    st.walk = WalkCursor{st.first_block, 0};
    rar_unpack_forget(&st.un);
    st.valid = true;
  }
  const bool solid = (st.arc_flags & kArcFlagSolid) != 0;
  // Any failure leaves the decoder out of step with the walk: the next
  // request starts again from the first member.
  st.valid = false;
  for (;;) {
    if (!rd_next_file_header(st, &st.walk)) return archive_error(kErrNotFound);
    const uint32_t index = st.walk.index - 1;
    const bool found = want.by_name ? names_match(want.name, st.name) : index == want.index;
    if (!found) {
      if (solid && !rd_process_member(rd, nullptr, nullptr)) return archive_error(kErrUnsupported);
      continue;
    }
    const uint32_t size = st.head.unp_size;
    if (size > max_unp_size) return archive_error(kErrTooLarge);
    // One byte at least, so an empty member still has a block to hand over.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size != 0 ? size : 1]);
    if (!buf) return archive_error(kErrNoMemory);
    uint32_t count = 0;
    if (!rd_process_member(rd, buf.get(), &count)) return archive_error(kErrUnsupported);
    if (count < size) rd->damaged = true;
    st.valid = true;
    *out_buffer = std::move(buf);
    *out_size = count;
    return Status();
  }
}

}  // namespace

RarReader::RarReader() = default;
RarReader::~RarReader() = default;

Status rar_open_file(RarReader* rd, std::string_view archive_path) {
  rar_close(rd);
  std::unique_ptr<std::FILE, FileCloser> f(platform::open_file(std::string(archive_path), "rb"));
  if (!f) return archive_error(kErrRead);
  rd->state.reset(new (std::nothrow) RarReaderState);
  if (!rd->state) return archive_error(kErrNoMemory);
  source_from_file(&rd->state->un.src, f.get());
  rd->state->file = std::move(f);
  return rd_open(rd);
}

Status rar_open_memory(RarReader* rd, const uint8_t* data, size_t size) {
  rar_close(rd);
  rd->state.reset(new (std::nothrow) RarReaderState);
  if (!rd->state) return archive_error(kErrNoMemory);
  source_from_memory(&rd->state->un.src, data, size);
  return rd_open(rd);
}

void rar_close(RarReader* rd) { rd->state.reset(); }

Status rar_list(RarReader* rd, std::vector<RarEntry>* entries) {
  if (!rd->state) return archive_error(kErrNotArchive);
  RarReaderState& st = *rd->state;
  std::vector<RarEntry> listed;
  WalkCursor cur{st.first_block, 0};
  while (rd_next_file_header(st, &cur)) {
    // Headers can lie a few bytes apart: without a cap a crafted archive
    // of a few megabytes would claim millions of entries.
    if (listed.size() == kRarMaxMembers) return archive_error(kErrBudget);
    const BlockHeader& h = st.head;
    RarEntry e;
    static_cast<RarMemberFacts&>(e) = h;
    e.name = st.name;  // up to its first zero byte
    listed.push_back(std::move(e));
  }
  *entries = std::move(listed);
  return Status();
}

Status rar_extract_index(RarReader* rd, uint32_t index, std::unique_ptr<uint8_t[]>* out_buffer, uint32_t* out_size,
                         uint32_t max_unp_size) {
  Wanted w;
  w.index = index;
  return rd_extract(rd, w, out_buffer, out_size, max_unp_size);
}

Status rar_extract_named(RarReader* rd, std::string_view member_name, std::unique_ptr<uint8_t[]>* out_buffer,
                         uint32_t* out_size, uint32_t max_unp_size) {
  Wanted w;
  w.by_name = true;
  w.name = member_name;
  return rd_extract(rd, w, out_buffer, out_size, max_unp_size);
}

}  // namespace archive
