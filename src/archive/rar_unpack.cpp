// RAR 2.0 decompressor: LZ77 over a 1 MiB window with canonical prefix codes,
// and audio blocks whose symbols are deltas for the predictor in
// rar_audio.cpp. The reader calls rar_unpack once per member it processes;
// in a solid archive every member continues the window, tables and recent
// distances of the one before. Everything lives in the caller's RarUnpack,
// including the source of packed bytes (a file or memory).
//
// Format notes:
// - Bits are taken most significant first. The bit reader peeks 16 bits out
//   of three bytes, so the input buffer keeps 32 bytes of overlap between
//   fills and refills at fixed thresholds that keep every peek inside it.
// - A table set starts with two flag bits (audio block; lengths added modulo
//   16 to those of the previous set), in audio blocks two bits of channel
//   count - 1, then 19 four-bit lengths of the code-length code, then the
//   lengths of the block's alphabets: 0..15 a length, 16 repeats the previous
//   one 3..6 times, 17 writes 3..10 zeros, 18 writes 11..138 zeros. A set
//   without the second flag clears all 1028 previous lengths, so positions
//   a short set does not write are zeros for the next delta set.
// - Main symbols: 0..255 literals, 256 repeats the last match, 257..260 use
//   one of the four recent distances, 261..268 short matches of length 2,
//   269 a new table set, 270..297 matches with a distance code. Audio blocks
//   use 256 as their table switch.
// - Long distances lengthen a match: +1 from 8192, +1 more from 262144, and
//   for recent-distance matches +1 already from 257.
// - After a member's last byte the stream may hold one more table switch: the
//   tables for the next member of a solid archive.
// - A code's final bits may end just before the end of the packed data while
//   the reader looks 16 bits ahead; only consuming bits beyond the data ends
//   the member early.
#include <climits>
#include <cstring>
#include <new>

#include "archive/rar_audio_internal.h"
#include "archive/rar_unpack_internal.h"

namespace archive {
namespace {

constexpr uint8_t kLengthBase[kRarRepLenSymbols] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthExtra[kRarRepLenSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistBase[kRarDistSymbols] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistExtra[kRarDistSymbols] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint32_t kShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Refill thresholds: in the main loop a symbol takes at most 51 bits, the
// head of a table set 80 bits, one code-length symbol 22 bits; each bound
// leaves a three-byte peek inside the buffer.
constexpr uint32_t kFillMainLoop = 8162;
constexpr uint32_t kFillTableHead = 8167;
constexpr uint32_t kFillTableBody = 8187;
constexpr uint32_t kFillBlock = kRarInBufSize - kRarInOverlap;  // 8160
// The longest match is 260 bytes: flush before that much room is left.
constexpr uint32_t kFlushRoom = 270;

constexpr uint32_t kLzSwitch = 269;
constexpr uint32_t kAudioSwitch = 256;

// --- byte source ---

uint32_t source_read_raw(RarSource* src, uint8_t* dest, uint32_t n) {
  if (n == 0) return 0;
  uint32_t got = 0;
  if (src->file) {
    got = static_cast<uint32_t>(std::fread(dest, 1, n, src->file));
  } else if (src->pos < src->size) {
    uint64_t left = src->size - src->pos;
    got = left < n ? static_cast<uint32_t>(left) : n;
    std::memcpy(dest, src->data + src->pos, got);
  }
  src->pos += got;
  return got;
}

// --- bit reader ---

uint32_t bits_peek16(RarUnpack& u) {
  const uint32_t p = u.in_pos;
  if (p > kRarInBufSize - 3) {
    // The refill thresholds keep the reader below this; should a path miss
    // one, stop rather than read past the buffer.
    u.ran_past = true;
    return 0;
  }
  const uint8_t* b = u.in_buf + p;
  uint32_t v = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  return (v >> (8 - u.in_bit)) & 0xFFFF;
}

void bits_skip_bits(RarUnpack& u, uint32_t n) {
  u.in_bit += n;
  u.in_pos += u.in_bit >> 3;
  u.in_bit &= 7;
}

uint32_t bits_extra(RarUnpack& u, uint32_t count) {
  if (count == 0) return 0;
  uint32_t v = bits_peek16(u) >> (16 - count);
  bits_skip_bits(u, count);
  return v;
}

void bits_fill_input(RarUnpack& u) {
  if (u.in_pos >= kRarInBufSize) u.ran_past = true;
  std::memmove(u.in_buf, u.in_buf + kFillBlock, kRarInOverlap);
  u.in_base += kFillBlock;
  u.in_pos &= kRarInOverlap - 1;
  uint32_t got = source_read_packed(&u.src, kFillBlock, u.in_buf + kRarInOverlap);
  // The bit reader looks up to 3 bytes past the data; they read as zeros,
  // never as what an earlier member or extraction left in the buffer.
  std::memset(u.in_buf + kRarInOverlap + got, 0, kFillBlock - got);
  u.in_read += got;
  u.in_top = got != 0 ? got + kRarInOverlap : u.in_pos;
}

// Sticky: true once the reader has consumed bits the member does not have.
bool bits_ran_past(RarUnpack& u) {
  uint64_t used = (u.in_base + u.in_pos) * 8 + u.in_bit;
  if (used > u.in_read * 8) u.ran_past = true;
  return u.ran_past;
}

// --- prefix tables ---

uint32_t huff_length(const HuffTable& t, uint32_t b) {
  const uint32_t* lim = t.limit;
  if (b < lim[8]) {
    if (b < lim[4]) {
      if (b < lim[2]) return b < lim[1] ? 1 : 2;
      return b < lim[3] ? 3 : 4;
    }
    if (b < lim[6]) return b < lim[5] ? 5 : 6;
    return b < lim[7] ? 7 : 8;
  }
  if (b < lim[12]) {
    if (b < lim[10]) return b < lim[9] ? 9 : 10;
    return b < lim[11] ? 11 : 12;
  }
  if (b < lim[14]) return b < lim[13] ? 13 : 14;
  return 15;
}

uint32_t huff_decode_symbol(RarUnpack& u, const HuffTable& t) {
  uint32_t b = bits_peek16(u) & 0xFFFE;
  const uint32_t q = b >> (16 - kRarQuickBits);
  if (t.quick_length[q] != 0) {
    bits_skip_bits(u, t.quick_length[q]);
    return t.quick_symbol[q];
  }
  uint32_t k = huff_length(t, b);
  bits_skip_bits(u, k);
  uint32_t index = t.first_index[k] + ((b - t.limit[k - 1]) >> (16 - k));
  if (index >= t.symbol_count) {
    u.bad_code = true;
    index = 0;
  }
  return t.symbols[index];
}

// --- table sets ---

void huff_read_code_lengths(RarUnpack& u) {
  if (u.in_pos > kFillTableHead) bits_fill_input(u);
  uint32_t b = bits_peek16(u);
  u.audio_mode = (b & 0x8000) != 0;
  if ((b & 0x4000) == 0) {
    // Absolute lengths: the previous set is forgotten everywhere, also at
    // the positions this set does not write (a one-channel audio set writes
    // 257 of them), which a later delta set then adds to as zeros.
    std::memset(u.prev_lengths, 0, sizeof u.prev_lengths);
    std::memset(u.lengths, 0, sizeof u.lengths);
  }
  bits_skip_bits(u, 2);
  uint32_t n = kRarLzLengths;
  if (u.audio_mode) {
    u.channel_count = ((b >> 12) & 3) + 1;
    if (u.channel >= u.channel_count) u.channel = 0;
    bits_skip_bits(u, 2);
    n = u.channel_count * kRarAudioSymbols;
  }

  uint8_t code_lengths[kRarCodeLenSymbols];
  for (uint8_t& len : code_lengths) {
    len = static_cast<uint8_t>(bits_peek16(u) >> 12);
    bits_skip_bits(u, 4);
  }
  build_huff_table(code_lengths, &u.code_len_table, kRarCodeLenSymbols);

  // Positions at or beyond n keep the values of the previous set (zero after
  // an absolute read).
  uint32_t i = 0;
  while (i < n) {
    if (u.in_pos > kFillTableBody) bits_fill_input(u);
    uint32_t c = huff_decode_symbol(u, u.code_len_table);
    if (c < 16) {
      u.lengths[i] = static_cast<uint8_t>((c + u.prev_lengths[i]) & 15);
      ++i;
    } else if (c == 16) {
      uint32_t k = 3 + bits_extra(u, 2);
      uint8_t v = i > 0 ? u.lengths[i - 1] : 0;  // nothing to repeat at the start
      for (; k > 0 && i < n; --k) u.lengths[i++] = v;
    } else {
      uint32_t k = c == 17 ? 3 + bits_extra(u, 3) : 11 + bits_extra(u, 7);
      for (; k > 0 && i < n; --k) u.lengths[i++] = 0;
    }
  }

  if (u.audio_mode) {
    for (uint32_t j = 0; j < u.channel_count; ++j) {
      build_huff_table(u.lengths + j * kRarAudioSymbols, &u.audio_tables[j], kRarAudioSymbols);
    }
  } else {
    build_huff_table(u.lengths, &u.main_table, kRarMainSymbols);
    build_huff_table(u.lengths + kRarMainSymbols, &u.dist_table, kRarDistSymbols);
    build_huff_table(u.lengths + kRarMainSymbols + kRarDistSymbols, &u.rep_len_table,
                     kRarRepLenSymbols);
  }
  std::memcpy(u.prev_lengths, u.lengths, sizeof u.prev_lengths);
}

// --- window ---

void win_flush_window(RarUnpack& u) {
  if (u.out_buf) {
    uint32_t first = 0;
    uint32_t second = 0;
    if (u.win_pos < u.flushed_pos) {  // the window wrapped
      first = kRarWindowSize - u.flushed_pos;
      second = u.win_pos;
    } else {
      first = u.win_pos - u.flushed_pos;
    }
    uint64_t total = static_cast<uint64_t>(u.out_count) + first + second;
    if (total > u.unp_size) {
      u.out_left = 0;
    } else {
      const uint8_t* w = u.window.get();
      uint8_t* dst = u.out_buf + u.out_count;
      if (first != 0) std::memcpy(dst, w + u.flushed_pos, first);
      if (second != 0) std::memcpy(dst + first, w, second);
      u.out_count += first + second;
    }
  }
  u.flushed_pos = u.win_pos;
}

void lz_remember(RarUnpack& u, uint32_t distance) {
  u.recent_dist[u.recent_slot & 3] = distance;
  u.recent_slot += 1;
}

// Byte by byte, so a match may overlap the bytes it produces.
void lz_copy(RarUnpack& u, uint32_t length, uint32_t distance) {
  u.out_left -= length;
  uint8_t* w = u.window.get();
  uint32_t pos = u.win_pos;
  if (distance <= pos && pos + length <= kRarWindowSize) {
    // Neither end wraps: no masking, and a block copy when the source ends
    // before the bytes being made.
    uint8_t* dst = w + pos;
    const uint8_t* src = dst - distance;
    if (distance >= length) {
      std::memcpy(dst, src, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    u.win_pos = (pos + length) & kRarWindowMask;
    return;
  }
  for (; length > 0; --length) {
    w[pos] = w[(pos - distance) & kRarWindowMask];
    pos = (pos + 1) & kRarWindowMask;
  }
  u.win_pos = pos;
}

void lz_put(RarUnpack& u, uint8_t byte) {
  u.window.get()[u.win_pos] = byte;
  u.win_pos = (u.win_pos + 1) & kRarWindowMask;
  u.out_left -= 1;
}

void lz_match(RarUnpack& u, uint32_t length, uint32_t distance) {
  lz_remember(u, distance);
  u.last_dist = distance;
  u.last_len = length;
  lz_copy(u, length, distance);
}

// One main-table symbol. False when the member must end.
bool lz_step(RarUnpack& u) {
  uint32_t s = huff_decode_symbol(u, u.main_table);
  if (s < 256) {
    if (bits_ran_past(u)) return false;
    lz_put(u, static_cast<uint8_t>(s));
    return true;
  }
  if (s == 256) {
    if (bits_ran_past(u)) return false;
    lz_remember(u, u.last_dist);
    lz_copy(u, u.last_len, u.last_dist);
    return true;
  }
  if (s < 261) {
    uint32_t distance = u.recent_dist[(u.recent_slot - (s - 256)) & 3];
    uint32_t l = huff_decode_symbol(u, u.rep_len_table);
    uint32_t length = kLengthBase[l] + 2 + bits_extra(u, kLengthExtra[l]);
    if (distance >= 257) ++length;
    if (distance >= 8192) ++length;
    if (distance >= 262144) ++length;
    if (bits_ran_past(u)) return false;
    lz_match(u, length, distance);
    return true;
  }
  if (s < kLzSwitch) {
    uint32_t i = s - 261;
    uint32_t distance = kShortDistBase[i] + 1 + bits_extra(u, kShortDistExtra[i]);
    if (bits_ran_past(u)) return false;
    lz_match(u, 2, distance);
    return true;
  }
  if (s == kLzSwitch) {
    huff_read_code_lengths(u);
    return !bits_ran_past(u);
  }
  uint32_t i = s - 270;
  uint32_t length = kLengthBase[i] + 3 + bits_extra(u, kLengthExtra[i]);
  uint32_t d = huff_decode_symbol(u, u.dist_table);
  uint32_t distance = kDistBase[d] + 1 + bits_extra(u, kDistExtra[d]);
  if (distance >= 8192) ++length;
  if (distance >= 262144) ++length;
  if (bits_ran_past(u)) return false;
  lz_match(u, length, distance);
  return true;
}

// One audio symbol. False when the member must end.
bool audio_step(RarUnpack& u) {
  uint32_t s = huff_decode_symbol(u, u.audio_tables[u.channel]);
  if (s == kAudioSwitch) {
    huff_read_code_lengths(u);
    return !bits_ran_past(u);
  }
  if (bits_ran_past(u)) return false;
  lz_put(u, audio_decode_byte(&u.audio[u.channel], &u.channel_delta, s));
  if (++u.channel >= u.channel_count) u.channel = 0;
  return true;
}

void unp_init_state(RarUnpack& u, bool continues) {
  u.in_bit = 0;
  u.in_pos = 0;
  u.in_base = 0;
  u.in_read = 0;
  u.ran_past = false;
  u.bad_code = false;
  if (continues) return;
  u.channel = 0;
  u.channel_delta = 0;
  for (AudioChannel& ch : u.audio) ch = AudioChannel{};
  std::memset(u.recent_dist, 0, sizeof u.recent_dist);
  std::memset(u.prev_lengths, 0, sizeof u.prev_lengths);
  std::memset(u.lengths, 0, sizeof u.lengths);
  u.recent_slot = 0;
  u.last_dist = 0;
  u.last_len = 0;
  u.win_pos = 0;
  u.flushed_pos = 0;
  std::memset(u.window.get(), 0, kRarWindowSize);
}

// The table switch that may follow a member's last byte.
void unp_read_trailing_tables(RarUnpack& u) {
  if (u.in_top < u.in_pos + 5) return;
  uint32_t s = u.audio_mode ? huff_decode_symbol(u, u.audio_tables[u.channel]) : huff_decode_symbol(u, u.main_table);
  if (s == (u.audio_mode ? kAudioSwitch : kLzSwitch)) huff_read_code_lengths(u);
}

}  // namespace

void source_from_file(RarSource* src, std::FILE* file) {
  *src = RarSource{};
  src->file = file;
}

void source_from_memory(RarSource* src, const uint8_t* data, uint64_t size) {
  *src = RarSource{};
  src->data = data;
  src->size = data ? size : 0;
}

bool source_seek(RarSource* src, uint64_t pos) {
  if (src->file) {
    if (pos > static_cast<uint64_t>(LONG_MAX)) return false;
    if (std::fseek(src->file, static_cast<long>(pos), SEEK_SET) != 0) return false;
  }
  src->pos = pos;
  return true;
}

uint32_t source_read(RarSource* src, uint8_t* dest, uint32_t n) { return source_read_raw(src, dest, n); }

uint32_t source_read_packed(RarSource* src, uint32_t n, uint8_t* dest) {
  uint32_t got = source_read_raw(src, dest, n < src->packed_left ? n : src->packed_left);
  src->packed_left -= got;
  return got;
}

void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t size) {
  uint32_t count[kRarMaxCodeBits + 1] = {};
  for (uint32_t v = 0; v < size; ++v) count[lengths[v] & 15] += 1;
  count[0] = 0;
  table->limit[0] = 0;
  table->first_index[0] = 0;
  uint32_t code = 0;
  for (int k = 1; k <= kRarMaxCodeBits; ++k) {
    code = 2 * (code + count[k]);
    uint32_t lim = code << (kRarMaxCodeBits - k);
    table->limit[k] = lim > 0xFFFF ? 0xFFFF : lim;
    table->first_index[k] = table->first_index[k - 1] + count[k - 1];
  }
  uint32_t next[kRarMaxCodeBits + 1];
  std::memcpy(next, table->first_index, sizeof next);
  std::memset(table->symbols, 0, sizeof table->symbols);
  for (uint32_t v = 0; v < size; ++v) {
    uint32_t k = lengths[v] & 15;
    if (k != 0) table->symbols[next[k]++] = static_cast<uint16_t>(v);
  }
  table->symbol_count = size;

  // The look-up table holds what the limit search gives. Where the lengths
  // fit the code space (the last bound, before its cap, is at most 2^16),
  // the symbol of rank r among those of length k owns the codes from
  // limit[k-1] + r * 2^(16-k); an oversubscribed table always searches.
  std::memset(table->quick_length, 0, sizeof table->quick_length);
  if (code > 0x10000) return;
  for (uint32_t k = 1; k <= static_cast<uint32_t>(kRarQuickBits); ++k) {
    for (uint32_t r = 0; r < count[k]; ++r) {
      const uint32_t first = (table->limit[k - 1] + (r << (16 - k))) >> (16 - kRarQuickBits);
      const uint32_t span = 1u << (kRarQuickBits - k);
      const uint16_t sym = table->symbols[table->first_index[k] + r];
      for (uint32_t j = 0; j < span; ++j) {
        table->quick_symbol[first + j] = sym;
        table->quick_length[first + j] = static_cast<uint8_t>(k);
      }
    }
  }
}

bool rar_unpack_init(RarUnpack* u) {
  if (u->window) return true;  // keeps what the decoder carries over
  u->window.reset(new (std::nothrow) uint8_t[kRarWindowSize]);
  u->has_state = false;
  return u->window != nullptr;
}

void rar_unpack_forget(RarUnpack* u) { u->has_state = false; }

void rar_unpack(RarUnpack* up, uint32_t unp_size, uint16_t head_flags, uint8_t* out_buf) {
  RarUnpack& u = *up;
  u.unp_size = unp_size;
  u.out_buf = out_buf;
  u.out_count = 0;
  // A member can only continue what this extraction decoded before it.
  const bool continues = (head_flags & kRarFlagContinues) != 0 && u.has_state;
  unp_init_state(u, continues);
  u.in_top = source_read_packed(&u.src, kRarInBufSize, u.in_buf);
  std::memset(u.in_buf + u.in_top, 0, kRarInBufSize - u.in_top);
  u.in_read = u.in_top;
  u.in_pos = 0;
  if (!continues) huff_read_code_lengths(u);
  u.has_state = true;

  // Every step checks the input itself; this covers the first table set.
  u.out_left = bits_ran_past(u) ? 0 : unp_size;
  while (u.out_left > 0) {
    u.win_pos &= kRarWindowMask;
    if (u.in_pos > kFillMainLoop) bits_fill_input(u);
    if (((u.flushed_pos - u.win_pos) & kRarWindowMask) < kFlushRoom && u.flushed_pos != u.win_pos) {
      win_flush_window(u);
    }
    if (!(u.audio_mode ? audio_step(u) : lz_step(u))) break;
  }
  if (!u.ran_past) unp_read_trailing_tables(u);
  win_flush_window(u);
  u.out_buf = nullptr;
}

}  // namespace archive
