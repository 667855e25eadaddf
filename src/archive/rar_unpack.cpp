// RAR 2.0 decompressor: LZ77 over a 1 MiB window with canonical prefix codes,
// and audio blocks whose symbols are deltas for the predictor in
// rar_audio.cpp. The reader calls rar_unpack once per member it processes;
// in a solid archive every member continues the window, tables and recent
// distances of the one before.
//
// Format notes:
// - Bits are taken most significant first. The bit reader peeks 16 bits out
//   of three bytes, so the input buffer keeps 32 bytes of overlap between
//   fills and refills at fixed thresholds that keep every peek inside it.
// - A table set starts with two flag bits (audio block; lengths added modulo
//   16 to those of the previous set), in audio blocks two bits of channel
//   count - 1, then 19 four-bit lengths of the code-length code, then the
//   lengths of the block's alphabets: 0..15 a length, 16 repeats the previous
//   one 3..6 times, 17 writes 3..10 zeros, 18 writes 11..138 zeros.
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
#include <cstring>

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

struct RarUnpackState {
  const RarMember* member = nullptr;
  bool has_state = false;  // a member was decoded in this extraction

  uint8_t in_buf[kRarInBufSize] = {};
  uint32_t in_pos = 0;
  uint32_t in_bit = 0;
  uint32_t in_top = 0;
  uint64_t in_base = 0;  // offset of in_buf[0] in the member's packed data
  uint64_t in_read = 0;  // packed bytes read for the member
  bool ran_past = false;

  int64_t out_left = 0;  // wide, so sizes of 2 GiB and more count down too
  uint32_t win_pos = 0;
  uint32_t flushed_pos = 0;

  uint32_t recent_dist[4] = {};
  uint32_t recent_slot = 0;
  uint32_t last_dist = 0;
  uint32_t last_len = 0;

  uint8_t lengths[kRarMaxLengths] = {};
  uint8_t prev_lengths[kRarMaxLengths] = {};

  bool audio_mode = false;
  uint32_t channel_count = 1;
  uint32_t channel = 0;
  int32_t channel_delta = 0;
  AudioChannel audio[kRarAudioChannels];

  HuffTable main_table;
  HuffTable dist_table;
  HuffTable rep_len_table;
  HuffTable code_len_table;
  HuffTable audio_tables[kRarAudioChannels];
};
RarUnpackState g_un;

// --- bit reader ---

uint32_t bits_peek16() {
  const uint32_t p = g_un.in_pos;
  if (p > kRarInBufSize - 3) {
    // The refill thresholds keep the reader below this; should a path miss
    // one, stop rather than read past the buffer.
    g_un.ran_past = true;
    return 0;
  }
  const uint8_t* b = g_un.in_buf + p;
  uint32_t v = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  return (v >> (8 - g_un.in_bit)) & 0xFFFF;
}

void bits_skip_bits(uint32_t n) {
  g_un.in_bit += n;
  g_un.in_pos += g_un.in_bit >> 3;
  g_un.in_bit &= 7;
}

uint32_t bits_extra(uint32_t count) {
  if (count == 0) return 0;
  uint32_t v = bits_peek16() >> (16 - count);
  bits_skip_bits(count);
  return v;
}

void bits_fill_input() {
  if (g_un.in_pos >= kRarInBufSize) g_un.ran_past = true;
  std::memmove(g_un.in_buf, g_un.in_buf + kFillBlock, kRarInOverlap);
  g_un.in_base += kFillBlock;
  g_un.in_pos &= kRarInOverlap - 1;
  uint32_t got = g_un.member->read_packed(kFillBlock, g_un.in_buf + kRarInOverlap);
  g_un.in_read += got;
  g_un.in_top = got != 0 ? got + kRarInOverlap : g_un.in_pos;
}

// Sticky: true once the reader has consumed bits the member does not have.
bool bits_ran_past() {
  uint64_t used = (g_un.in_base + g_un.in_pos) * 8 + g_un.in_bit;
  if (used > g_un.in_read * 8) g_un.ran_past = true;
  return g_un.ran_past;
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

uint32_t huff_decode_symbol(const HuffTable& t) {
  uint32_t b = bits_peek16() & 0xFFFE;
  uint32_t k = huff_length(t, b);
  bits_skip_bits(k);
  uint32_t index = t.first_index[k] + ((b - t.limit[k - 1]) >> (16 - k));
  if (index >= t.symbol_count) index = 0;
  return t.symbols[index];
}

// --- table sets ---

void huff_read_code_lengths() {
  RarUnpackState& g = g_un;
  if (g.in_pos > kFillTableHead) bits_fill_input();
  uint32_t b = bits_peek16();
  g.audio_mode = (b & 0x8000) != 0;
  if ((b & 0x4000) == 0) std::memset(g.prev_lengths, 0, sizeof g.prev_lengths);
  bits_skip_bits(2);
  uint32_t n = kRarLzLengths;
  if (g.audio_mode) {
    g.channel_count = ((b >> 12) & 3) + 1;
    if (g.channel >= g.channel_count) g.channel = 0;
    bits_skip_bits(2);
    n = g.channel_count * kRarAudioSymbols;
  }

  uint8_t code_lengths[kRarCodeLenSymbols];
  for (uint8_t& len : code_lengths) {
    len = static_cast<uint8_t>(bits_peek16() >> 12);
    bits_skip_bits(4);
  }
  build_huff_table(code_lengths, &g.code_len_table, kRarCodeLenSymbols);

  // Positions at or beyond n keep the values of the previous set.
  uint32_t i = 0;
  while (i < n) {
    if (g.in_pos > kFillTableBody) bits_fill_input();
    uint32_t c = huff_decode_symbol(g.code_len_table);
    if (c < 16) {
      g.lengths[i] = static_cast<uint8_t>((c + g.prev_lengths[i]) & 15);
      ++i;
    } else if (c == 16) {
      uint32_t k = 3 + bits_extra(2);
      uint8_t v = i > 0 ? g.lengths[i - 1] : 0;  // nothing to repeat at the start
      for (; k > 0 && i < n; --k) g.lengths[i++] = v;
    } else {
      uint32_t k = c == 17 ? 3 + bits_extra(3) : 11 + bits_extra(7);
      for (; k > 0 && i < n; --k) g.lengths[i++] = 0;
    }
  }

  if (g.audio_mode) {
    for (uint32_t j = 0; j < g.channel_count; ++j) {
      build_huff_table(g.lengths + j * kRarAudioSymbols, &g.audio_tables[j], kRarAudioSymbols);
    }
  } else {
    build_huff_table(g.lengths, &g.main_table, kRarMainSymbols);
    build_huff_table(g.lengths + kRarMainSymbols, &g.dist_table, kRarDistSymbols);
    build_huff_table(g.lengths + kRarMainSymbols + kRarDistSymbols, &g.rep_len_table,
                     kRarRepLenSymbols);
  }
  std::memcpy(g.prev_lengths, g.lengths, sizeof g.prev_lengths);
}

// --- window ---

void win_flush_window() {
  RarUnpackState& g = g_un;
  const RarMember& m = *g.member;
  if (m.found) {
    uint32_t first = 0;
    uint32_t second = 0;
    if (g.win_pos < g.flushed_pos) {  // the window wrapped
      first = kRarWindowSize - g.flushed_pos;
      second = g.win_pos;
    } else {
      first = g.win_pos - g.flushed_pos;
    }
    uint64_t total = static_cast<uint64_t>(*m.out_count) + first + second;
    if (total > m.unp_size) {
      g.out_left = 0;
    } else {
      uint8_t* dst = m.out_buf + *m.out_count;
      if (first != 0) std::memcpy(dst, m.window + g.flushed_pos, first);
      if (second != 0) std::memcpy(dst + first, m.window, second);
      *m.out_count += first + second;
    }
  }
  g.flushed_pos = g.win_pos;
}

void lz_remember(uint32_t distance) {
  g_un.recent_dist[g_un.recent_slot & 3] = distance;
  g_un.recent_slot += 1;
}

// Byte by byte, so a match may overlap the bytes it produces.
void lz_copy(uint32_t length, uint32_t distance) {
  RarUnpackState& g = g_un;
  g.out_left -= length;
  uint8_t* w = g.member->window;
  uint32_t pos = g.win_pos;
  for (; length > 0; --length) {
    w[pos] = w[(pos - distance) & kRarWindowMask];
    pos = (pos + 1) & kRarWindowMask;
  }
  g.win_pos = pos;
}

void lz_put(uint8_t byte) {
  g_un.member->window[g_un.win_pos] = byte;
  g_un.win_pos = (g_un.win_pos + 1) & kRarWindowMask;
  g_un.out_left -= 1;
}

void lz_match(uint32_t length, uint32_t distance) {
  lz_remember(distance);
  g_un.last_dist = distance;
  g_un.last_len = length;
  lz_copy(length, distance);
}

// One main-table symbol. False when the member must end.
bool lz_step() {
  RarUnpackState& g = g_un;
  uint32_t s = huff_decode_symbol(g.main_table);
  if (s < 256) {
    if (bits_ran_past()) return false;
    lz_put(static_cast<uint8_t>(s));
    return true;
  }
  if (s == 256) {
    if (bits_ran_past()) return false;
    lz_remember(g.last_dist);
    lz_copy(g.last_len, g.last_dist);
    return true;
  }
  if (s < 261) {
    uint32_t distance = g.recent_dist[(g.recent_slot - (s - 256)) & 3];
    uint32_t l = huff_decode_symbol(g.rep_len_table);
    uint32_t length = kLengthBase[l] + 2 + bits_extra(kLengthExtra[l]);
    if (distance >= 257) ++length;
    if (distance >= 8192) ++length;
    if (distance >= 262144) ++length;
    if (bits_ran_past()) return false;
    lz_match(length, distance);
    return true;
  }
  if (s < kLzSwitch) {
    uint32_t i = s - 261;
    uint32_t distance = kShortDistBase[i] + 1 + bits_extra(kShortDistExtra[i]);
    if (bits_ran_past()) return false;
    lz_match(2, distance);
    return true;
  }
  if (s == kLzSwitch) {
    huff_read_code_lengths();
    return !bits_ran_past();
  }
  uint32_t i = s - 270;
  uint32_t length = kLengthBase[i] + 3 + bits_extra(kLengthExtra[i]);
  uint32_t d = huff_decode_symbol(g.dist_table);
  uint32_t distance = kDistBase[d] + 1 + bits_extra(kDistExtra[d]);
  if (distance >= 8192) ++length;
  if (distance >= 262144) ++length;
  if (bits_ran_past()) return false;
  lz_match(length, distance);
  return true;
}

// One audio symbol. False when the member must end.
bool audio_step() {
  RarUnpackState& g = g_un;
  uint32_t s = huff_decode_symbol(g.audio_tables[g.channel]);
  if (s == kAudioSwitch) {
    huff_read_code_lengths();
    return !bits_ran_past();
  }
  if (bits_ran_past()) return false;
  lz_put(audio_decode_byte(&g.audio[g.channel], &g.channel_delta, s));
  if (++g.channel >= g.channel_count) g.channel = 0;
  return true;
}

void unp_init_state(bool continues) {
  RarUnpackState& g = g_un;
  g.in_bit = 0;
  g.in_pos = 0;
  g.in_base = 0;
  g.in_read = 0;
  g.ran_past = false;
  if (continues) return;
  g.channel = 0;
  g.channel_delta = 0;
  for (AudioChannel& ch : g.audio) ch = AudioChannel{};
  std::memset(g.recent_dist, 0, sizeof g.recent_dist);
  std::memset(g.prev_lengths, 0, sizeof g.prev_lengths);
  g.recent_slot = 0;
  g.last_dist = 0;
  g.last_len = 0;
  g.win_pos = 0;
  g.flushed_pos = 0;
  std::memset(g.member->window, 0, kRarWindowSize);
}

// The table switch that may follow a member's last byte.
void unp_read_trailing_tables() {
  RarUnpackState& g = g_un;
  if (g.in_top < g.in_pos + 5) return;
  uint32_t s = g.audio_mode ? huff_decode_symbol(g.audio_tables[g.channel]) : huff_decode_symbol(g.main_table);
  if (s == (g.audio_mode ? kAudioSwitch : kLzSwitch)) huff_read_code_lengths();
}

}  // namespace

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
}

void rar_unpack(const RarMember& member) {
  RarUnpackState& g = g_un;
  g.member = &member;
  // A member can only continue what this extraction decoded before it.
  const bool continues = (member.head_flags & kRarFlagContinues) != 0 && g.has_state;
  unp_init_state(continues);
  g.in_top = member.read_packed(kRarInBufSize, g.in_buf);
  g.in_read = g.in_top;
  g.in_pos = 0;
  if (!continues) huff_read_code_lengths();
  g.has_state = true;

  // Every step checks the input itself; this covers the first table set.
  g.out_left = bits_ran_past() ? 0 : member.unp_size;
  while (g.out_left > 0) {
    g.win_pos &= kRarWindowMask;
    if (g.in_pos > kFillMainLoop) bits_fill_input();
    if (((g.flushed_pos - g.win_pos) & kRarWindowMask) < kFlushRoom && g.flushed_pos != g.win_pos) {
      win_flush_window();
    }
    if (!(g.audio_mode ? audio_step() : lz_step())) break;
  }
  if (!g.ran_past) unp_read_trailing_tables();
  win_flush_window();
  g.member = nullptr;
}

void reset_rar_unpack() { g_un = RarUnpackState{}; }

bool rar_unpack_ran_past_input() { return g_un.ran_past; }

}  // namespace archive
