// Reader of RAR archives in the 1.5/2.0 block format: walks the block
// headers, lists the file headers, and delivers one member's bytes, reading
// stored members directly and handing compressed ones to rar_unpack.
//
// Format notes:
// - A 7-byte marker, a 13-byte archive header (flag 0x0008: solid) whose
//   head_size may include an archive comment, then blocks. Every block is
//   read in the 32-byte layout of a file header; flag 0x8000 means pack_size
//   bytes of data follow the block's head_size bytes. Type 0x74 is a file
//   header (its name follows at offset 32); type 0x77 ends the walk.
// - A member's packed data starts at its block's start plus head_size: file
//   comments and other fields may sit between the name and the data.
// - In a solid archive each member continues the dictionary of the one
//   before, so every member up to the wanted one is unpacked in order.
// - No header CRC and no member CRC is checked here; the caller compares the
//   delivered size with the listed one and identifies the bytes itself.
#include "archive/rar_reader.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/rar_unpack_internal.h"
#include "platform/platform.h"

namespace archive {
namespace {

constexpr uint8_t kMarkerRar[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kMarkerOld[7] = {0x5A, 0x65, 0x6D, 0x62, 0x72, 0x61, 0x21};
constexpr size_t kMarkerSize = 7;
constexpr size_t kArchiveHeaderSize = 13;
constexpr size_t kBlockHeaderSize = 32;
constexpr uint16_t kMinHeadSize = 7;
constexpr uint8_t kTypeFile = 0x74;
constexpr uint8_t kTypeStop = 0x77;
constexpr uint16_t kFlagDataFollows = 0x8000;
constexpr uint16_t kArcFlagSolid = 0x0008;
constexpr uint8_t kMethodStored = 0x30;
constexpr size_t kNameCompareSize = 512;

struct BlockHeader {
  uint8_t head_type = 0;
  uint16_t head_flags = 0;
  uint16_t head_size = 0;
  uint32_t pack_size = 0;
  uint32_t unp_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  uint16_t name_size = 0;  // clipped to kRarMaxNameSize
  uint32_t file_attr = 0;
  long data_pos = 0;  // where the packed data starts
  long next_pos = 0;  // where the next block starts
};

struct RarReadState {
  std::FILE* file = nullptr;
  uint16_t arc_flags = 0;
  uint16_t arc_head_size = 0;
  BlockHeader head;
  char name[kRarMaxNameSize + 1] = {};
  uint8_t* window = nullptr;
  uint8_t* out_buf = nullptr;
  uint32_t out_count = 0;
  bool found = false;
  uint32_t packed_left = 0;
  bool unsupported_version = false;
};
RarReadState g_rd;

uint16_t rd_load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}

uint32_t rd_load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void rd_close() {
  if (g_rd.file) std::fclose(g_rd.file);
  g_rd.file = nullptr;
}

// The marker and the archive header. A file that starts with neither marker
// is no archive.
bool rd_check_marker() {
  uint8_t mark[kMarkerSize];
  uint8_t hdr[kArchiveHeaderSize];
  if (std::fread(mark, 1, sizeof mark, g_rd.file) != sizeof mark) return false;
  if (std::memcmp(mark, kMarkerRar, sizeof mark) != 0 &&
      std::memcmp(mark, kMarkerOld, sizeof mark) != 0) {
    return false;
  }
  if (std::fread(hdr, 1, sizeof hdr, g_rd.file) != sizeof hdr) return false;
  g_rd.arc_flags = rd_load16(hdr + 3);
  g_rd.arc_head_size = rd_load16(hdr + 5);
  return true;
}

// Opens the archive and moves to its first block, past anything stored in
// the archive header (a comment). A head_size below 13 has nothing to skip:
// going back would reread the archive header as a block.
bool rd_open_archive(const char* archive_path) {
  g_rd.file = platform::open_file(archive_path, "rb");
  if (!g_rd.file) return false;
  bool ok = rd_check_marker();
  if (ok && g_rd.arc_head_size > kArchiveHeaderSize) {
    ok = std::fseek(g_rd.file, static_cast<long>(g_rd.arc_head_size - kArchiveHeaderSize),
                    SEEK_CUR) == 0;
  }
  if (!ok) rd_close();
  return ok;
}

BlockHeader rd_parse_block(const uint8_t* b, long start) {
  BlockHeader h;
  h.head_type = b[2];
  h.head_flags = rd_load16(b + 3);
  h.head_size = rd_load16(b + 5);
  h.pack_size = rd_load32(b + 7);
  h.unp_size = rd_load32(b + 11);
  h.host_os = b[15];
  h.file_crc = rd_load32(b + 16);
  h.file_time = rd_load32(b + 20);
  h.unp_ver = b[24];
  h.method = b[25];
  h.name_size = rd_load16(b + 26);
  h.file_attr = rd_load32(b + 28);
  int64_t data = static_cast<int64_t>(start) + h.head_size;
  int64_t next = data + ((h.head_flags & kFlagDataFollows) ? h.pack_size : 0);
  h.data_pos = data > LONG_MAX ? LONG_MAX : static_cast<long>(data);
  h.next_pos = next > LONG_MAX ? -1 : static_cast<long>(next);
  return h;
}

// Moves to the next file header and makes it current, its name in g_rd.name
// and the file right after the name. False when the walk ends.
bool rd_next_file_header() {
  const BlockHeader saved = g_rd.head;
  for (;;) {
    long start = std::ftell(g_rd.file);
    if (start < 0) return false;
    uint8_t b[kBlockHeaderSize];
    // A header cut short by the end of the file ends the walk.
    if (std::fread(b, 1, sizeof b, g_rd.file) != sizeof b) return false;
    BlockHeader h = rd_parse_block(b, start);
    if (h.head_size < kMinHeadSize) return false;
    if (h.next_pos <= start) return false;
    if (h.head_type == kTypeFile) {
      if (h.name_size > kRarMaxNameSize) h.name_size = kRarMaxNameSize;
      if (std::fread(g_rd.name, 1, h.name_size, g_rd.file) != h.name_size) return false;
      g_rd.name[h.name_size] = '\0';
      g_rd.head = h;
      return true;
    }
    if (h.head_type == kTypeStop) {
      g_rd.head = saved;
      (void)std::fseek(g_rd.file, start, SEEK_SET);
      return false;
    }
    if (std::fseek(g_rd.file, h.next_pos, SEEK_SET) != 0) return false;
  }
}

void rd_fold_name(const char* in, char* out) {
  size_t i = 0;
  for (; i + 1 < kNameCompareSize && in[i] != '\0'; ++i) {
    char c = in[i];
    if (c == '\\' || c == '/') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[i] = c;
  }
  out[i] = '\0';
}

// Case-insensitive for a..z; backslash, slash and underscore all match.
bool names_match(const char* wanted, const char* stored) {
  char a[kNameCompareSize];
  char b[kNameCompareSize];
  rd_fold_name(wanted, a);
  rd_fold_name(stored, b);
  return std::strcmp(a, b) == 0;
}

// Up to n bytes of the current member's packed data, in one read.
uint32_t read_packed(uint32_t n, uint8_t* dest) {
  uint32_t want = n < g_rd.packed_left ? n : g_rd.packed_left;
  if (want == 0) return 0;
  size_t got = std::fread(dest, 1, want, g_rd.file);
  g_rd.packed_left -= static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got);
}

bool rd_version_supported(const BlockHeader& h) {
  if (h.unp_ver < 13 || h.unp_ver > 20) return false;
  // Compressed members older than 2.0 use methods this decoder does not
  // have; decoding them as 2.0 would deliver wrong bytes.
  return h.method == kMethodStored || h.unp_ver == 20;
}

// Unpacks the current member (into the window, and into out_buf when it is
// the wanted one). False when its version is refused.
bool rd_process_member() {
  const BlockHeader& h = g_rd.head;
  if (!rd_version_supported(h)) {
    g_rd.unsupported_version = true;
    return false;
  }
  g_rd.packed_left = h.pack_size;
  if (std::fseek(g_rd.file, h.data_pos, SEEK_SET) != 0) g_rd.packed_left = 0;
  if (h.method == kMethodStored) {
    if (g_rd.found) g_rd.out_count = read_packed(h.unp_size, g_rd.out_buf);
    return true;
  }
  RarMember m;
  m.window = g_rd.window;
  m.unp_size = h.unp_size;
  m.head_flags = h.head_flags;
  m.found = g_rd.found;
  m.out_buf = g_rd.out_buf;
  m.out_count = &g_rd.out_count;
  m.read_packed = read_packed;
  rar_unpack(m);
  return true;
}

}  // namespace

int rar_list_entries(RarEntry** list_head, const char* archive_path) {
  if (!rd_open_archive(archive_path)) return 0;
  RarEntry** tail = list_head;
  int count = 0;
  while (count < INT_MAX && rd_next_file_header()) {
    const BlockHeader& h = g_rd.head;
    RarEntry* e = new (std::nothrow) RarEntry;
    char* name = new (std::nothrow) char[h.name_size + 1u];
    if (!e || !name) {  // keep what was listed so far
      delete e;
      delete[] name;
      break;
    }
    std::memcpy(name, g_rd.name, h.name_size + 1u);
    e->name = name;
    e->name_size = h.name_size;
    e->pack_size = h.pack_size;
    e->unp_size = h.unp_size;
    e->host_os = h.host_os;
    e->file_crc = h.file_crc;
    e->file_time = h.file_time;
    e->unp_ver = h.unp_ver;
    e->method = h.method;
    e->file_attr = h.file_attr;
    *tail = e;
    tail = &e->next;
    ++count;
    if (std::fseek(g_rd.file, h.next_pos, SEEK_SET) != 0) break;
  }
  rd_close();
  return count;
}

int rar_extract_member(const char* archive_path, const char* member_name, uint8_t** out_buffer,
                       uint32_t* out_size, uint32_t max_unp_size) {
  *out_buffer = nullptr;
  *out_size = 0;
  g_rd.out_buf = nullptr;
  g_rd.out_count = 0;
  g_rd.found = false;
  if (!rd_open_archive(archive_path)) return 0;
  g_rd.window = static_cast<uint8_t*>(std::malloc(kRarWindowSize));
  if (!g_rd.window) {
    rd_close();
    return 0;
  }
  reset_rar_unpack();
  const bool solid = (g_rd.arc_flags & kArcFlagSolid) != 0;
  int result = 0;
  while (rd_next_file_header()) {
    g_rd.found = names_match(member_name, g_rd.name);
    if (g_rd.found) {
      // One byte at least, so an empty member still has a block to hand over.
      uint32_t size = g_rd.head.unp_size;
      if (size > max_unp_size) break;
      g_rd.out_buf = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
      g_rd.out_count = 0;
      if (!g_rd.out_buf) break;
    }
    if ((g_rd.found || solid) && !rd_process_member()) break;
    if (g_rd.found) {
      result = 1;
      break;
    }
    if (std::fseek(g_rd.file, g_rd.head.next_pos, SEEK_SET) != 0) break;
  }
  std::free(g_rd.window);
  g_rd.window = nullptr;
  rd_close();
  if (result == 1) {
    *out_buffer = g_rd.out_buf;
    *out_size = g_rd.out_count;
  } else {
    std::free(g_rd.out_buf);
  }
  g_rd.out_buf = nullptr;
  g_rd.found = false;
  return result;
}

void rar_free_entries(RarEntry* list) {
  while (list) {
    RarEntry* next = list->next;
    delete[] list->name;
    delete list;
    list = next;
  }
}

bool rar_unsupported_version() { return g_rd.unsupported_version; }
void clear_rar_unsupported_version() { g_rd.unsupported_version = false; }

void reset_rar_reader() {
  rd_close();
  std::free(g_rd.window);
  std::free(g_rd.out_buf);
  g_rd = RarReadState{};
  reset_rar_unpack();
}

}  // namespace archive
