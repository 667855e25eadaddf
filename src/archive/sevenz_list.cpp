// The member-list check of the 7z reader (see sevenz_list_internal.h).
//
// Format notes: the list is a tree of properties, each an id byte and its
// fields, with counts and sizes as the format's variable-length numbers. A
// compressed list is an "encoded header": a description of one packed
// stream (where it lies, its coders, its unpacked size) that unpacks to the
// list itself. Only counts are read here; names, times and attributes are
// passed over.
#include "archive/sevenz_list_internal.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/sevenz_reader.h"

namespace archive {
namespace {

// A cursor over list bytes; running past the end is sticky and checked by
// the callers.
struct SzCursor {
  const uint8_t* p;
  size_t left;
  bool past = false;

  uint8_t byte() {
    if (left == 0) {
      past = true;
      return 0;
    }
    --left;
    return *p++;
  }
  void skip(uint64_t n) {
    if (n > left) {
      past = true;
      left = 0;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The first byte's leading one bits count the little-endian bytes that
  // follow it.
  uint64_t number() {
    const uint8_t first = byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count of things that take at least one byte each: more than are left
  // is damage (and never a loop of billions).
  bool fits(uint64_t count) {
    if (count > left) past = true;
    return !past;
  }
};

// Property ids.
constexpr uint8_t kSzEnd = 0x00;
constexpr uint8_t kSzHeader = 0x01;
constexpr uint8_t kSzArchiveProperties = 0x02;
constexpr uint8_t kSzAdditionalStreams = 0x03;
constexpr uint8_t kSzMainStreams = 0x04;
constexpr uint8_t kSzFilesInfo = 0x05;
constexpr uint8_t kSzPackInfo = 0x06;
constexpr uint8_t kSzUnpackInfo = 0x07;
constexpr uint8_t kSzSubStreamsInfo = 0x08;
constexpr uint8_t kSzSize = 0x09;
constexpr uint8_t kSzCrc = 0x0A;
constexpr uint8_t kSzFolder = 0x0B;
constexpr uint8_t kSzUnpackSize = 0x0C;
constexpr uint8_t kSzNumUnpackStream = 0x0D;
constexpr uint8_t kSzEncodedHeader = 0x17;
// The format's own limit on the coders, and the streams of a coder.
constexpr uint64_t kSzMaxCoders = 64;

// What the check needs of a streams description: for a compressed list, its
// one packed stream and one coder.
struct SzStreams {
  uint64_t pack_pos = 0;
  uint64_t first_pack_size = 0;
  uint64_t folders = 0;
  uint64_t first_unpack_size = 0;
  uint8_t coder_id[16] = {};
  size_t coder_id_size = 0;
  const uint8_t* props = nullptr;
  size_t props_size = 0;
  uint64_t coders_in_first = 0;
  bool locked = false;  // a coder of the first folder is the password's
};

// Digests of `count` items: all defined, or a bit each; `defined` (when
// asked for) gets the bits.
void sz_digests(SzCursor* c, uint64_t count, std::vector<bool>* defined) {
  if (!c->fits(count / 8)) return;
  std::vector<bool> bits(static_cast<size_t>(count), true);
  if (c->byte() == 0) {
    uint8_t b = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (i % 8 == 0) b = c->byte();
      bits[i] = (b & (0x80 >> (i % 8))) != 0;
    }
  }
  uint64_t n = 0;
  for (bool d : bits) n += d ? 1 : 0;
  c->skip(4 * n);
  if (defined) *defined = std::move(bits);
}

// One folder: its coders' chain. Gives its output count, 0 for damage.
uint64_t sz_folder(SzCursor* c, SzStreams* s, bool first) {
  const uint64_t coders = c->number();
  if (coders == 0 || coders > kSzMaxCoders) return 0;
  uint64_t ins = 0;
  uint64_t outs = 0;
  for (uint64_t i = 0; i < coders && !c->past; ++i) {
    const uint8_t flags = c->byte();
    if (flags & 0x80) return 0;  // alternative methods: never written
    const size_t id_size = flags & 0x0F;
    static constexpr uint8_t kAes[] = {0x06, 0xF1, 0x07, 0x01};
    if (first && c->left >= id_size) {
      if (id_size == sizeof kAes && std::memcmp(c->p, kAes, sizeof kAes) == 0) s->locked = true;
      if (i == 0) {
        std::memcpy(s->coder_id, c->p, id_size);
        s->coder_id_size = id_size;
      }
    }
    c->skip(id_size);
    uint64_t in = 1;
    uint64_t out = 1;
    if (flags & 0x10) {
      in = c->number();
      out = c->number();
    }
    if (in > kSzMaxCoders || out > kSzMaxCoders) return 0;
    if (flags & 0x20) {
      const uint64_t size = c->number();
      if (first && i == 0 && size <= c->left) {
        s->props = c->p;
        s->props_size = static_cast<size_t>(size);
      }
      c->skip(size);
    }
    ins += in;
    outs += out;
  }
  if (first) s->coders_in_first = coders;
  if (outs == 0 || ins + 1 < outs) return 0;
  for (uint64_t i = 0; i + 1 < outs; ++i) {  // bind pairs
    c->number();
    c->number();
  }
  const uint64_t packed = ins - (outs - 1);
  if (packed > 1) {
    for (uint64_t i = 0; i < packed; ++i) c->number();
  }
  return c->past ? 0 : outs;
}

// A streams description (pack info, unpack info, sub-streams) up to and
// including its end byte; false for damage.
bool sz_streams(SzCursor* c, SzStreams* s) {
  uint8_t id = c->byte();
  if (id == kSzPackInfo) {
    s->pack_pos = c->number();
    const uint64_t streams = c->number();
    if (!c->fits(streams)) return false;
    for (id = c->byte(); id != kSzEnd && !c->past; id = c->byte()) {
      if (id == kSzSize) {
        for (uint64_t i = 0; i < streams && !c->past; ++i) {
          const uint64_t size = c->number();
          if (i == 0) s->first_pack_size = size;
        }
      } else if (id == kSzCrc) {
        sz_digests(c, streams, nullptr);
      } else {
        return false;
      }
    }
    id = c->byte();
  }
  std::vector<uint64_t> outputs;
  std::vector<bool> folder_crc;
  if (id == kSzUnpackInfo) {
    if (c->byte() != kSzFolder) return false;
    s->folders = c->number();
    if (!c->fits(s->folders) || c->byte() != 0) return false;  // folders listed inline
    outputs.resize(static_cast<size_t>(s->folders));
    for (uint64_t f = 0; f < s->folders; ++f) {
      outputs[f] = sz_folder(c, s, f == 0);
      if (outputs[f] == 0) return false;
    }
    if (c->byte() != kSzUnpackSize) return false;
    for (uint64_t f = 0; f < s->folders && !c->past; ++f) {
      for (uint64_t i = 0; i < outputs[f] && !c->past; ++i) {
        const uint64_t size = c->number();
        if (f == 0 && i + 1 == outputs[f]) s->first_unpack_size = size;  // the chain's last output
      }
    }
    folder_crc.assign(static_cast<size_t>(s->folders), false);
    for (id = c->byte(); id != kSzEnd && !c->past; id = c->byte()) {
      if (id != kSzCrc) return false;
      sz_digests(c, s->folders, &folder_crc);
    }
    id = c->byte();
  }
  if (id == kSzSubStreamsInfo) {
    std::vector<uint64_t> per_folder(static_cast<size_t>(s->folders), 1);
    for (id = c->byte(); id != kSzEnd && !c->past; id = c->byte()) {
      if (id == kSzNumUnpackStream) {
        for (uint64_t& n : per_folder) n = c->number();
      } else if (id == kSzSize) {
        for (uint64_t n : per_folder) {
          if (n > 0 && !c->fits(n - 1)) return false;
          for (uint64_t i = 1; i < n; ++i) c->number();
        }
      } else if (id == kSzCrc) {
        uint64_t unknown = 0;
        for (size_t f = 0; f < per_folder.size(); ++f) {
          if (!(per_folder[f] == 1 && f < folder_crc.size() && folder_crc[f])) unknown += per_folder[f];
        }
        sz_digests(c, unknown, nullptr);
      } else {
        return false;
      }
    }
    id = c->byte();
  }
  return id == kSzEnd && !c->past;
}

// The number of members a list in the clear declares; false for damage.
bool sz_count_members(SzCursor c, uint64_t* count) {
  if (c.byte() != kSzHeader) return false;
  uint8_t id = c.byte();
  if (id == kSzArchiveProperties) {
    for (uint8_t t = c.byte(); t != kSzEnd && !c.past; t = c.byte()) c.skip(c.number());
    id = c.byte();
  }
  SzStreams ignored;
  if (id == kSzAdditionalStreams) {
    if (!sz_streams(&c, &ignored)) return false;
    id = c.byte();
  }
  if (id == kSzMainStreams) {
    SzStreams main;
    if (!sz_streams(&c, &main)) return false;
    id = c.byte();
  }
  *count = id == kSzFilesInfo ? c.number() : 0;
  return !c.past && (id == kSzFilesInfo || id == kSzEnd);
}

// Unpacks a list packed as 7-Zip packs it: one LZMA or LZMA2 coder. False
// when it is packed another way or does not unpack whole.
bool sz_unpack_list(const uint8_t* packed, size_t packed_size, const SzStreams& s, std::vector<uint8_t>* out) {
  // The largest dictionary the list's coder may ask of liblzma: a list is
  // never larger than its cap, so no larger window helps unpack it.
  constexpr uint32_t kMaxDictionary = static_cast<uint32_t>(kSevenZipListCap);
  static constexpr uint8_t kLzma[] = {0x03, 0x01, 0x01};
  static constexpr uint8_t kLzma2[] = {0x21};
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (s.coders_in_first != 1 || s.folders != 1) return false;
  if (s.coder_id_size == sizeof kLzma && std::memcmp(s.coder_id, kLzma, sizeof kLzma) == 0) {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else if (s.coder_id_size == sizeof kLzma2 && std::memcmp(s.coder_id, kLzma2, sizeof kLzma2) == 0) {
    filters[0].id = LZMA_FILTER_LZMA2;
  } else {
    return false;
  }
  if (lzma_properties_decode(&filters[0], nullptr, s.props, s.props_size) != LZMA_OK) return false;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  if (options->dict_size > kMaxDictionary) options->dict_size = kMaxDictionary;
  lzma_stream z = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&z, filters);
  std::free(filters[0].options);  // liblzma's own allocation
  if (init != LZMA_OK) return false;
  out->resize(static_cast<size_t>(s.first_unpack_size));
  z.next_in = packed;
  z.avail_in = packed_size;
  z.next_out = out->data();
  z.avail_out = out->size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && z.avail_out > 0) {
    const size_t before = z.avail_in + z.avail_out;
    rc = lzma_code(&z, LZMA_FINISH);
    if (z.avail_in + z.avail_out == before) break;  // no progress: the input ran out
  }
  const bool whole = z.avail_out == 0;
  lzma_end(&z);
  return whole;
}

}  // namespace

SevenZipListVerdict sevenzip_check_list(void* source, SevenZipReadFn read, uint64_t file_size, uint64_t list_offset,
                                        uint64_t list_size) {
  constexpr uint64_t kStart = 32;  // the signature header
  if (file_size < kStart || list_offset > file_size - kStart || list_size > file_size - kStart - list_offset) {
    return SevenZipListVerdict::kDamaged;
  }
  if (list_size == 0) return SevenZipListVerdict::kBelievable;  // an empty archive
  if (list_size > kSevenZipListCap) return SevenZipListVerdict::kTooLarge;
  std::vector<uint8_t> list(static_cast<size_t>(list_size));
  if (!read(source, kStart + list_offset, list.data(), list.size())) return SevenZipListVerdict::kDamaged;
  if (list[0] == kSzEncodedHeader) {
    SzCursor c{list.data() + 1, list.size() - 1};
    SzStreams s;
    if (!sz_streams(&c, &s)) return SevenZipListVerdict::kDamaged;
    if (s.first_unpack_size > kSevenZipListCap || s.first_pack_size > kSevenZipListCap) {
      return SevenZipListVerdict::kTooLarge;
    }
    if (s.pack_pos > file_size - kStart || s.first_pack_size > file_size - kStart - s.pack_pos) {
      return SevenZipListVerdict::kDamaged;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(s.first_pack_size));
    if (!read(source, kStart + s.pack_pos, packed.data(), packed.size())) return SevenZipListVerdict::kDamaged;
    // Behind a password it cannot be counted: libarchive says what it is.
    if (s.locked) return SevenZipListVerdict::kBelievable;
    std::vector<uint8_t> unpacked;
    if (!sz_unpack_list(packed.data(), packed.size(), s, &unpacked)) return SevenZipListVerdict::kDamaged;
    list.swap(unpacked);
  }
  uint64_t members = 0;
  if (!sz_count_members(SzCursor{list.data(), list.size()}, &members)) return SevenZipListVerdict::kDamaged;
  return members > kSevenZipMaxMembers ? SevenZipListVerdict::kTooLarge : SevenZipListVerdict::kBelievable;
}

}  // namespace archive
