// Test-only RAR writer and 2.0 encoder.
//
// Format notes:
// - Every block header starts with the low 16 bits of the CRC-32 of its bytes
//   from offset 2 to its end. Our reader ignores it; real extractors do not.
// - Compressed members say "1 MiB dictionary" in head_flags (0x0080);
//   extractors size their window from it.
// - The bit stream is MSB-first; each member's packed data starts on a byte
//   of its own, because the decoder restarts its bit reader per member.
// - A member that does not continue the one before opens with a table set; a
//   continued member of a solid archive starts with the tables in force.
//   After a member's last symbol our decoder decodes one more symbol when at
//   least five packed bytes remain and reads a table set if it is the
//   switch; unar does not. RarSolidTables picks how new tables reach a
//   continued member. A member that ends without a table set ends within
//   three bytes of its last bit, so that look finds nothing.
// - The decoder refills its 8 KiB input buffer in steps of 8160 bytes; a
//   refill that finds the packed data already used up sets the buffer top to
//   the read position, which would hide a trailing table set. Members with
//   one are padded out of the sizes where that refill can happen.
// - A delta set (bit 14) adds to the lengths at the same positions in the
//   set before; an absolute set clears them first, so after a short absolute
//   set (one audio channel, or LZ after four channels) the positions it did
//   not write count as zero, not as what an older set left there.
// - Every prefix code is complete: a table with one used symbol gets a second
//   one, since extractors may refuse an incomplete code.
#include "rar_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <queue>
#include <stdexcept>

namespace testsupport {
namespace {

// Limits fixed by the 2.0 method.
constexpr uint32_t kWindowSize = 1u << 20;
constexpr uint32_t kMaxDistance = kWindowSize - 512;  // clear of the window's own end
constexpr int kMainSize = 298;
constexpr int kDistSize = 48;
constexpr int kRepSize = 28;
constexpr int kCodeLenSize = 19;
constexpr int kAudioSize = 257;
constexpr int kLzLengths = kMainSize + kDistSize + kRepSize;  // 374
constexpr int kMaxLengths = 4 * kAudioSize;                  // 1028
constexpr int kMaxCodeLen = 15;
constexpr int kLzSwitch = 269;
constexpr int kAudioSwitch = 256;
constexpr uint32_t kMaxMatch = 260;
// Zero bytes after a member's last bit: extractors peek up to 16 bits past
// the last code; with at most 3 bytes after the last bit's byte the decoder's
// look for a trailing table set still finds nothing.
constexpr size_t kTailPad = 2;

constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                       2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint32_t kDistExtra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                     15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint32_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("make_rar: ") + what); }

}  // namespace

// ---- bits ----

void bits_put(BitWriter& w, uint32_t value, int n) {
  if (n == 0) return;
  w.acc = (w.acc << n) | (value & ((1u << n) - 1));
  w.count += n;
  while (w.count >= 8) {
    w.out.push_back(static_cast<uint8_t>(w.acc >> (w.count - 8)));
    w.count -= 8;
  }
  w.acc &= (1u << w.count) - 1;
}

void bits_align(BitWriter& w) {
  if (w.count > 0) bits_put(w, 0, 8 - w.count);
}

Bytes bits_bytes(BitWriter w) {
  bits_align(w);
  return w.out;
}

namespace {

// ---- prefix codes ----

struct HuffCode {
  std::vector<uint8_t> len;
  std::vector<uint16_t> code;
};

// Huffman lengths of at most kMaxCodeLen bits; too-deep trees are rebuilt
// from halved counts until they fit.
std::vector<uint8_t> huff_lengths(std::vector<uint32_t> freq) {
  const size_t n = freq.size();
  std::vector<uint8_t> len(n, 0);
  std::vector<int> used;
  for (size_t i = 0; i < n; ++i)
    if (freq[i] > 0) used.push_back(static_cast<int>(i));
  if (used.empty()) return len;
  if (used.size() == 1) {
    int other = used[0] == 0 ? 1 : 0;
    len[used[0]] = 1;
    len[other] = 1;
    return len;
  }
  for (;;) {
    // Nodes 0..n-1 are leaves; internal nodes follow.
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int s : used) heap.push({freq[s], s});
    int next = static_cast<int>(n);
    while (heap.size() > 1) {
      Item a = heap.top();
      heap.pop();
      Item b = heap.top();
      heap.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      heap.push({a.first + b.first, next});
      ++next;
    }
    int deepest = 0;
    for (int s : used) {
      int depth = 0;
      for (int p = s; parent[p] >= 0; p = parent[p]) ++depth;
      len[s] = static_cast<uint8_t>(std::min(depth, 255));
      deepest = std::max(deepest, depth);
    }
    if (deepest <= kMaxCodeLen) return len;
    for (int s : used) freq[s] = (freq[s] + 1) / 2;
  }
}

// Canonical codes in the order the decoder numbers them: by length, then by
// symbol value.
HuffCode huff_make(const std::vector<uint8_t>& len) {
  HuffCode h;
  h.len = len;
  h.code.assign(len.size(), 0);
  uint32_t count[kMaxCodeLen + 1] = {};
  for (uint8_t l : len) {
    if (l > kMaxCodeLen) fail("code length over 15");
    ++count[l];
  }
  count[0] = 0;
  uint32_t next[kMaxCodeLen + 2] = {};
  for (int k = 1; k <= kMaxCodeLen; ++k) next[k + 1] = (next[k] + count[k]) << 1;
  for (size_t s = 0; s < len.size(); ++s)
    if (len[s] > 0) h.code[s] = static_cast<uint16_t>(next[len[s]]++);
  return h;
}

void huff_put(BitWriter& w, const HuffCode& h, int sym) {
  if (sym < 0 || static_cast<size_t>(sym) >= h.len.size() || h.len[sym] == 0)
    fail("symbol without a code");
  bits_put(w, h.code[sym], h.len[sym]);
}

// ---- audio predictor (the decoder's, run forwards) ----

struct AudioChannel {
  int32_t coef[5] = {};
  int32_t hist[4] = {};
  int32_t last_delta = 0;
  uint32_t err[11] = {};
  uint32_t count = 0;
  int32_t last_byte = 0;
};

int32_t audio_abs(int32_t v) { return v < 0 ? -v : v; }

// The low 8 bits of v as a signed 8-bit value.
int32_t audio_signed8(uint32_t v) { return static_cast<int32_t>(v & 0xFF) - ((v & 0x80) ? 256 : 0); }

// The delta that makes the decoder produce `byte`, with the decoder's state
// update applied.
uint8_t audio_encode(AudioChannel& v, int32_t& channel_delta, uint8_t byte) {
  ++v.count;
  v.hist[3] = v.hist[2];
  v.hist[2] = v.hist[1];
  v.hist[1] = v.last_delta - v.hist[0];
  v.hist[0] = v.last_delta;
  int32_t sum = 8 * v.last_byte + v.coef[0] * v.hist[0] + v.coef[1] * v.hist[1] +
                v.coef[2] * v.hist[2] + v.coef[3] * v.hist[3] + v.coef[4] * channel_delta;
  uint32_t p = static_cast<uint32_t>(sum >> 3) & 0xFF;
  uint8_t delta = static_cast<uint8_t>(p - byte);
  int32_t d = audio_signed8(delta) * 8;
  v.err[0] += audio_abs(d);
  v.err[1] += audio_abs(d - v.hist[0]);
  v.err[2] += audio_abs(d + v.hist[0]);
  v.err[3] += audio_abs(d - v.hist[1]);
  v.err[4] += audio_abs(d + v.hist[1]);
  v.err[5] += audio_abs(d - v.hist[2]);
  v.err[6] += audio_abs(d + v.hist[2]);
  v.err[7] += audio_abs(d - v.hist[3]);
  v.err[8] += audio_abs(d + v.hist[3]);
  v.err[9] += audio_abs(d - channel_delta);
  v.err[10] += audio_abs(d + channel_delta);
  v.last_delta = audio_signed8(static_cast<uint32_t>(byte - v.last_byte));
  channel_delta = v.last_delta;
  v.last_byte = byte;
  if (v.count % 32 == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i)
      if (v.err[i] < v.err[best]) best = i;
    std::fill(std::begin(v.err), std::end(v.err), 0u);
    if (best > 0) {
      int32_t& c = v.coef[(best - 1) / 2];
      if (best % 2 == 1) {
        if (c >= -16) --c;
      } else if (c < 16) {
        ++c;
      }
    }
  }
  return delta;
}

// ---- tokens and blocks ----

enum class TokKind : uint8_t { kPlain, kLong, kRep, kShort, kAudio };

// One decoded symbol with what follows it: kLong is main, e1, sub (distance
// table), e2; kRep is main, sub (length table), e1; kShort is main, e1;
// kAudio is a delta coded with the table of channel `sub`.
struct Token {
  TokKind kind = TokKind::kPlain;
  uint16_t main = 0;
  uint8_t sub = 0;
  uint8_t e1_bits = 0;
  uint8_t e2_bits = 0;
  uint32_t e1 = 0;
  uint32_t e2 = 0;
};

// The symbols decoded under one table set.
struct Block {
  bool audio = false;
  int channels = 0;
  std::vector<Token> toks;
  int end_channel = 0;       // audio channel after the block's last symbol
  bool switch_after = false;  // a switch symbol is decoded with these tables
  int switch_channel = 0;
  bool delta = false;
  bool absolute = false;         // sent absolute even when the member asks for deltas
  std::vector<uint8_t> prev;     // lengths the delta is taken against
  std::vector<uint8_t> lengths;  // kLzLengths or 257 per channel
  std::vector<HuffCode> codes;   // main, dist, rep; or one per channel
};

int block_size(const Block& b) { return b.audio ? kAudioSize * b.channels : kLzLengths; }

// What follows a member's last symbol: nothing, a switch and the next
// member's first table set, or a switch and the tables in force again.
enum class TrailKind { kNone, kNext, kRepeat };

struct MemberPlan {
  bool compressed = false;
  bool continues = false;
  std::vector<Block> blocks;
  TrailKind trailing = TrailKind::kNone;
};

// The decoder's state as far as symbol choice depends on it.
struct CoderState {
  uint32_t recent[4] = {};
  uint32_t slot = 0;
  uint32_t last_len = 0;
  uint32_t last_dist = 0;
  AudioChannel chan[4];
  int32_t channel_delta = 0;
  int channel = 0;
};

// Greedy match finder over the data of one dictionary chain (a member and
// the members that continue it).
struct LzFinder {
  Bytes stream;
  uint32_t start = 0;  // first position of the chain
  std::vector<int32_t> head3 = std::vector<int32_t>(1 << 16, -1);
  std::vector<int32_t> last2 = std::vector<int32_t>(1 << 16, -1);
  std::vector<int32_t> chain;
};

uint32_t lz_hash3(const Bytes& s, uint32_t p) {
  return ((s[p] << 8) ^ (s[p + 1] << 4) ^ (s[p + 2] * 0x9E37u >> 4)) & 0xFFFF;
}

void lz_insert(LzFinder& f, uint32_t p) {
  if (f.chain.size() < f.stream.size()) f.chain.resize(f.stream.size(), -1);
  if (p + 1 < f.stream.size()) f.last2[(f.stream[p] << 8) | f.stream[p + 1]] = static_cast<int32_t>(p);
  if (p + 2 < f.stream.size()) {
    uint32_t h = lz_hash3(f.stream, p);
    f.chain[p] = f.head3[h];
    f.head3[h] = static_cast<int32_t>(p);
  }
}

uint32_t lz_match_len(const LzFinder& f, uint32_t p, uint32_t dist, uint32_t cap) {
  if (dist == 0 || dist > p - f.start || dist > kMaxDistance) return 0;
  const uint8_t* a = f.stream.data() + p;
  const uint8_t* b = a - dist;
  uint32_t n = 0;
  while (n < cap && a[n] == b[n]) ++n;
  return n;
}

// Length bonuses the decoder adds for far matches.
uint32_t lz_long_bonus(uint32_t dist) { return (dist >= 8192) + (dist >= 262144); }
uint32_t lz_rep_bonus(uint32_t dist) { return (dist >= 257) + lz_long_bonus(dist); }

void lz_length_code(uint32_t value, uint32_t* code, uint32_t* extra) {
  uint32_t c = 27;
  while (kLengthBase[c] > value) --c;
  *code = c;
  *extra = value - kLengthBase[c];
}

uint32_t lz_dist_code(uint32_t dist) {
  uint32_t c = 47;
  while (kDistBase[c] + 1 > dist) --c;
  return c;
}

struct LzChoice {
  TokKind kind = TokKind::kPlain;
  uint32_t len = 1;
  uint32_t dist = 0;
  int slot_back = 0;  // 1..4 for recent-distance matches; 0 for repeat-last
};

LzChoice lz_choose(const LzFinder& f, const CoderState& st, uint32_t p, uint32_t room) {
  const uint32_t cap = std::min(room, kMaxMatch);
  LzChoice lit;
  if (cap < 2) return lit;
  // Longest match from the hash chain that a long-match symbol can carry.
  uint32_t best_len = 0;
  uint32_t best_dist = 0;
  if (p + 2 < f.stream.size() && cap >= 3) {
    int32_t cand = f.head3[lz_hash3(f.stream, p)];
    for (int depth = 0; cand >= 0 && depth < 48; ++depth, cand = f.chain[cand]) {
      uint32_t dist = p - static_cast<uint32_t>(cand);
      if (dist > kMaxDistance || static_cast<uint32_t>(cand) < f.start) break;
      uint32_t limit = std::min(cap, 258 + lz_long_bonus(dist));
      uint32_t len = lz_match_len(f, p, dist, limit);
      if (len >= 3 + lz_long_bonus(dist) && len > best_len) {
        best_len = len;
        best_dist = dist;
        if (len == limit) break;
      }
    }
  }
  // Recent distances.
  uint32_t rep_len = 0;
  LzChoice rep;
  for (int back = 1; back <= 4; ++back) {
    uint32_t dist = st.recent[(st.slot - back) & 3];
    uint32_t limit = std::min(cap, 257 + lz_rep_bonus(dist));
    uint32_t len = lz_match_len(f, p, dist, limit);
    if (len >= 2 + lz_rep_bonus(dist) && len > rep_len) {
      rep_len = len;
      rep.kind = TokKind::kRep;
      rep.len = len;
      rep.dist = dist;
      rep.slot_back = back;
    }
  }
  // Repeat of the last match: cheapest, taken when it is not shorter.
  if (st.last_len > 0 && st.last_len <= cap && st.last_len >= std::max(best_len, rep_len) &&
      lz_match_len(f, p, st.last_dist, st.last_len) == st.last_len) {
    LzChoice c;
    c.kind = TokKind::kPlain;
    c.len = st.last_len;
    c.dist = st.last_dist;
    return c;
  }
  if (rep_len > 0 && rep_len >= best_len) return rep;
  if (best_len > 0) {
    LzChoice c;
    c.kind = TokKind::kLong;
    c.len = best_len;
    c.dist = best_dist;
    return c;
  }
  // Two bytes seen within the last 256.
  int32_t prev2 = f.last2[(f.stream[p] << 8) | f.stream[p + 1]];
  if (prev2 >= 0 && static_cast<uint32_t>(prev2) >= f.start && p - prev2 <= 256) {
    LzChoice c;
    c.kind = TokKind::kShort;
    c.len = 2;
    c.dist = p - static_cast<uint32_t>(prev2);
    return c;
  }
  return lit;
}

void state_push_dist(CoderState& st, uint32_t dist) {
  st.recent[st.slot & 3] = dist;
  ++st.slot;
}

Token lz_token(CoderState& st, const LzChoice& c, const uint8_t* data, RarMemberStats& stats) {
  Token t;
  switch (c.kind) {
    case TokKind::kPlain:
      if (c.dist == 0) {
        t.main = data[0];
        ++stats.literals;
      } else {
        t.main = 256;
        state_push_dist(st, c.dist);
        ++stats.repeat_last;
      }
      break;
    case TokKind::kRep: {
      uint32_t bonus = lz_rep_bonus(c.dist);
      uint32_t code = 0;
      uint32_t extra = 0;
      lz_length_code(c.len - 2 - bonus, &code, &extra);
      t.kind = TokKind::kRep;
      t.main = static_cast<uint16_t>(256 + c.slot_back);
      t.sub = static_cast<uint8_t>(code);
      t.e1_bits = static_cast<uint8_t>(kLengthExtra[code]);
      t.e1 = extra;
      state_push_dist(st, c.dist);
      st.last_dist = c.dist;
      st.last_len = c.len;
      ++stats.recent[c.slot_back - 1];
      ++stats.rep_len_code[code];
      ++stats.rep_adjust[bonus];
      break;
    }
    case TokKind::kShort: {
      uint32_t j = 7;
      while (kShortBase[j] + 1 > c.dist) --j;
      t.kind = TokKind::kShort;
      t.main = static_cast<uint16_t>(261 + j);
      t.e1_bits = static_cast<uint8_t>(kShortExtra[j]);
      t.e1 = c.dist - kShortBase[j] - 1;
      state_push_dist(st, c.dist);
      st.last_dist = c.dist;
      st.last_len = 2;
      ++stats.short_dist[j];
      break;
    }
    case TokKind::kLong: {
      uint32_t bonus = lz_long_bonus(c.dist);
      uint32_t code = 0;
      uint32_t extra = 0;
      lz_length_code(c.len - 3 - bonus, &code, &extra);
      uint32_t d = lz_dist_code(c.dist);
      t.kind = TokKind::kLong;
      t.main = static_cast<uint16_t>(270 + code);
      t.e1_bits = static_cast<uint8_t>(kLengthExtra[code]);
      t.e1 = extra;
      t.sub = static_cast<uint8_t>(d);
      t.e2_bits = static_cast<uint8_t>(kDistExtra[d]);
      t.e2 = c.dist - kDistBase[d] - 1;
      state_push_dist(st, c.dist);
      st.last_dist = c.dist;
      st.last_len = c.len;
      ++stats.long_len[code];
      ++stats.dist_code[d];
      ++stats.long_adjust[bonus];
      break;
    }
    case TokKind::kAudio:
      break;
  }
  return t;
}

// ---- planning: tokens of every member with the decoder's state mirrored ----

struct Planner {
  LzFinder finder;
  CoderState st;
  bool have_chain = false;
};

std::vector<RarSegment> member_segments(const RarMember& m) {
  std::vector<RarSegment> segs = m.segments;
  if (segs.empty()) {
    RarSegment s;
    s.size = static_cast<uint32_t>(m.data.size());
    s.audio_channels = m.audio_channels;
    segs.push_back(s);
  }
  uint64_t total = 0;
  for (const RarSegment& s : segs) {
    if (s.audio_channels < 0 || s.audio_channels > 4) fail("audio channels outside 0..4");
    total += s.size;
  }
  if (total != m.data.size()) fail("segment sizes do not add up to the member size");
  return segs;
}

Block plan_new_block(Planner& pl, int channels) {
  Block b;
  b.audio = channels > 0;
  b.channels = channels;
  // The decoder does this when it reads an audio table set.
  if (b.audio && pl.st.channel >= channels) pl.st.channel = 0;
  b.end_channel = pl.st.channel;
  return b;
}

void plan_member(Planner& pl, const RarMember& m, MemberPlan& plan, RarMemberStats& stats) {
  if (!plan.continues) {
    pl.finder = LzFinder();
    pl.st = CoderState();
  }
  LzFinder& f = pl.finder;
  const uint32_t base = static_cast<uint32_t>(f.stream.size());
  if (!plan.continues) f.start = base;
  f.stream.insert(f.stream.end(), m.data.begin(), m.data.end());
  f.chain.resize(f.stream.size(), -1);
  // Positions near the end of the member before could not be hashed then.
  for (uint32_t p = base >= 2 ? base - 2 : 0; p < base; ++p)
    if (p >= f.start) lz_insert(f, p);

  const std::vector<RarSegment> segs = member_segments(m);
  const uint32_t per_block = m.block_symbols > 0 ? m.block_symbols : UINT32_MAX;
  uint32_t p = base;
  bool first = true;
  for (const RarSegment& seg : segs) {
    if (seg.size == 0 && !(first && !plan.continues)) continue;
    plan.blocks.push_back(plan_new_block(pl, seg.audio_channels));
    plan.blocks.back().absolute = seg.absolute_tables;
    first = false;
    const uint32_t end = p + seg.size;
    while (p < end) {
      if (plan.blocks.back().toks.size() >= per_block) {
        plan.blocks.push_back(plan_new_block(pl, seg.audio_channels));
        plan.blocks.back().absolute = seg.absolute_tables;
      }
      Block& b = plan.blocks.back();
      if (b.audio) {
        Token t;
        t.kind = TokKind::kAudio;
        t.sub = static_cast<uint8_t>(pl.st.channel);
        t.main = audio_encode(pl.st.chan[pl.st.channel], pl.st.channel_delta, f.stream[p]);
        pl.st.channel = (pl.st.channel + 1) % b.channels;
        b.toks.push_back(t);
        b.end_channel = pl.st.channel;
        ++stats.audio_deltas;
        lz_insert(f, p);
        ++p;
        continue;
      }
      LzChoice c;
      if (!m.literals_only) c = lz_choose(f, pl.st, p, end - p);
      b.toks.push_back(lz_token(pl.st, c, &f.stream[p], stats));
      for (uint32_t i = 0; i < c.len; ++i) lz_insert(f, p + i);
      p += c.len;
    }
  }
  // A member of a solid chain that has no data needs no tables of its own
  // unless it starts the chain.
  if (plan.blocks.empty() && !plan.continues) plan.blocks.push_back(plan_new_block(pl, 0));
}

// ---- table sets ----

struct LenSym {
  uint8_t sym;
  uint8_t extra_bits;
  uint32_t extra;
};

// The code-length symbols that rebuild `len` (against `prev` when delta):
// 18 and 17 for runs of zeros, 16 to repeat the length before, else the
// length (or its difference mod 16).
std::vector<LenSym> table_runs(const std::vector<uint8_t>& len, const std::vector<uint8_t>& prev,
                               bool delta) {
  std::vector<LenSym> out;
  const size_t n = len.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t l = len[i];
    size_t run = 1;
    while (i + run < n && len[i + run] == l) ++run;
    if (l == 0 && run >= 11) {
      size_t k = std::min<size_t>(run, 138);
      out.push_back({18, 7, static_cast<uint32_t>(k - 11)});
      i += k;
      continue;
    }
    if (l == 0 && run >= 3) {
      size_t k = std::min<size_t>(run, 10);
      out.push_back({17, 3, static_cast<uint32_t>(k - 3)});
      i += k;
      continue;
    }
    if (i > 0 && l == len[i - 1] && run >= 3) {
      size_t k = std::min<size_t>(run, 6);
      out.push_back({16, 2, static_cast<uint32_t>(k - 3)});
      i += k;
      continue;
    }
    uint8_t c = delta ? static_cast<uint8_t>((l - prev[i]) & 15) : l;
    out.push_back({c, 0, 0});
    ++i;
  }
  return out;
}

void table_put(BitWriter& w, const Block& b, RarMemberStats& stats) {
  bits_put(w, (b.audio ? 2u : 0u) | (b.delta ? 1u : 0u), 2);
  if (b.audio) bits_put(w, static_cast<uint32_t>(b.channels - 1), 2);
  const std::vector<LenSym> runs = table_runs(b.lengths, b.prev, b.delta);
  std::vector<uint32_t> freq(kCodeLenSize, 0);
  for (const LenSym& r : runs) ++freq[r.sym];
  const HuffCode h = huff_make(huff_lengths(freq));
  for (int i = 0; i < kCodeLenSize; ++i) bits_put(w, h.len[i], 4);
  for (const LenSym& r : runs) {
    huff_put(w, h, r.sym);
    bits_put(w, r.extra, r.extra_bits);
  }
  if (b.delta)
    ++stats.sets_delta;
  else
    ++stats.sets_absolute;
  if (b.audio) ++stats.audio_sets[b.channels];
}

// Code lengths of one block from its symbol counts (and the switch symbol
// when one is decoded with its tables).
void table_build(Block& b) {
  if (b.audio) {
    std::vector<std::vector<uint32_t>> freq(b.channels, std::vector<uint32_t>(kAudioSize, 0));
    for (const Token& t : b.toks) ++freq[t.sub][t.main];
    if (b.switch_after) ++freq[b.switch_channel][kAudioSwitch];
    b.lengths.clear();
    for (int c = 0; c < b.channels; ++c) {
      std::vector<uint8_t> l = huff_lengths(freq[c]);
      b.lengths.insert(b.lengths.end(), l.begin(), l.end());
      b.codes.push_back(huff_make(l));
    }
    return;
  }
  std::vector<uint32_t> fm(kMainSize, 0);
  std::vector<uint32_t> fd(kDistSize, 0);
  std::vector<uint32_t> fr(kRepSize, 0);
  for (const Token& t : b.toks) {
    ++fm[t.main];
    if (t.kind == TokKind::kLong) ++fd[t.sub];
    if (t.kind == TokKind::kRep) ++fr[t.sub];
  }
  if (b.switch_after) ++fm[kLzSwitch];
  std::vector<uint8_t> lm = huff_lengths(fm);
  std::vector<uint8_t> ld = huff_lengths(fd);
  std::vector<uint8_t> lr = huff_lengths(fr);
  b.lengths = lm;
  b.lengths.insert(b.lengths.end(), ld.begin(), ld.end());
  b.lengths.insert(b.lengths.end(), lr.begin(), lr.end());
  b.codes = {huff_make(lm), huff_make(ld), huff_make(lr)};
}

void switch_put(BitWriter& w, const Block& cur, RarMemberStats& stats) {
  if (cur.audio)
    huff_put(w, cur.codes[cur.switch_channel], kAudioSwitch);
  else
    huff_put(w, cur.codes[0], kLzSwitch);
  ++stats.switches;
}

void token_put(BitWriter& w, const Block& b, const Token& t) {
  if (t.kind == TokKind::kAudio) {
    huff_put(w, b.codes[t.sub], t.main);
    return;
  }
  huff_put(w, b.codes[0], t.main);
  switch (t.kind) {
    case TokKind::kLong:
      bits_put(w, t.e1, t.e1_bits);
      huff_put(w, b.codes[1], t.sub);
      bits_put(w, t.e2, t.e2_bits);
      break;
    case TokKind::kRep:
      huff_put(w, b.codes[2], t.sub);
      bits_put(w, t.e1, t.e1_bits);
      break;
    case TokKind::kShort:
      bits_put(w, t.e1, t.e1_bits);
      break;
    default:
      break;
  }
}

// ---- archive blocks ----

// Fills in head_crc (offset 0) and head_size (offset 5) of a header built
// from offset 0, and appends it.
void block_append(Bytes& out, Bytes header) {
  header[5] = static_cast<uint8_t>(header.size());
  header[6] = static_cast<uint8_t>(header.size() >> 8);
  uLong crc = crc32(0L, header.data() + 2, static_cast<uInt>(header.size() - 2));
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
  out.insert(out.end(), header.begin(), header.end());
}

void block_start(Bytes& h, uint8_t type, uint32_t flags) {
  h.clear();
  put_le16(&h, 0);
  h.push_back(type);
  put_le16(&h, flags);
  put_le16(&h, 0);
}

void extra_blocks_put(Bytes& out, const RarArchiveOptions& o, size_t before) {
  for (const RarBlock& blk : o.blocks) {
    if (blk.before != before) continue;
    Bytes h;
    block_start(h, blk.type, 0x8000);
    put_le32(&h, static_cast<uint32_t>(blk.data.size()));
    put_le16(&h, blk.sub_type);
    h.push_back(0);
    h.insert(h.end(), blk.head_extra.begin(), blk.head_extra.end());
    block_append(out, h);
    out.insert(out.end(), blk.data.begin(), blk.data.end());
  }
}

// The decoder's refill finds nothing to read when the packed size ends
// 3..32 bytes past a refill boundary (8160·k); a member that carries a
// trailing table set must not end there.
void pad_for_trailing(Bytes& packed) {
  const size_t p = packed.size();
  if (p <= 8160) return;
  size_t r = p % 8160;
  if (r >= 3 && r <= 32) packed.resize(p + (33 - r), 0);
}

}  // namespace

Bytes make_rar(const std::vector<RarMember>& members, const RarArchiveOptions& options,
               std::vector<RarMemberStats>* stats) {
  const size_t count = members.size();
  std::vector<RarMemberStats> st(count);
  std::vector<MemberPlan> plans(count);

  // Tokens, member by member, with the decoder's state carried along each
  // dictionary chain.
  Planner pl;
  for (size_t i = 0; i < count; ++i) {
    const RarMember& m = members[i];
    MemberPlan& plan = plans[i];
    plan.compressed = m.method == RarMethod::kCompressed;
    bool cont = m.continues < 0 ? (options.solid && i > 0) : m.continues != 0;
    plan.continues = cont && pl.have_chain;
    if (!plan.compressed) continue;
    plan_member(pl, m, plan, st[i]);
    pl.have_chain = true;
  }
  // Which tables each switch symbol is coded with; which members end with a
  // table set.
  const RarSolidTables mode = options.solid_tables;
  Block* cur = nullptr;
  auto mark_switch = [](Block* b) {
    b->switch_after = true;
    b->switch_channel = b->end_channel;
  };
  for (size_t i = 0; i < count; ++i) {
    MemberPlan& plan = plans[i];
    if (!plan.compressed) continue;
    for (size_t bi = 0; bi < plan.blocks.size(); ++bi) {
      if (cur && (bi > 0 || plan.continues)) mark_switch(cur);
      cur = &plan.blocks[bi];
    }
    size_t next = i + 1;
    while (next < count && !plans[next].compressed) ++next;
    const bool next_continues = next < count && plans[next].continues;
    const bool empty_continued = plan.continues && plan.blocks.empty();
    if (mode == RarSolidTables::kTrailing && next_continues && !plans[next].blocks.empty())
      plan.trailing = TrailKind::kNext;
    else if (mode == RarSolidTables::kRepeatAndLead && next_continues)
      plan.trailing = TrailKind::kRepeat;
    // unar decodes at least one symbol from a continued member of size 0.
    if (empty_continued && plan.trailing == TrailKind::kNone) plan.trailing = TrailKind::kRepeat;
    if (plan.trailing != TrailKind::kNone) mark_switch(cur);
    st[i].trailing_set = plan.trailing != TrailKind::kNone;
  }
  // Code lengths in decoding order, delta-coded where asked and safe.
  // An absolute set clears the decoder's previous lengths, so the positions
  // it does not write count as zero for the next delta set.
  std::vector<uint8_t> prev(kMaxLengths, 0);
  for (size_t i = 0; i < count; ++i) {
    MemberPlan& plan = plans[i];
    if (!plan.compressed) continue;
    if (!plan.continues) {
      std::fill(prev.begin(), prev.end(), 0);
    }
    for (size_t bi = 0; bi < plan.blocks.size(); ++bi) {
      Block& b = plan.blocks[bi];
      table_build(b);
      const int n = block_size(b);
      const bool opening = bi == 0 && !plan.continues;
      b.delta = members[i].delta_tables && !opening && !b.absolute;
      if (b.delta)
        b.prev.assign(prev.begin(), prev.begin() + n);
      else
        std::fill(prev.begin(), prev.end(), 0);
      std::copy(b.lengths.begin(), b.lengths.end(), prev.begin());
    }
  }

  Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  Bytes h;
  block_start(h, 0x73, options.solid ? 0x0008 : 0);
  put_le16(&h, 0);
  put_le32(&h, 0);
  block_append(out, h);

  const Block* in_force = nullptr;
  for (size_t i = 0; i < count; ++i) {
    extra_blocks_put(out, options, i);
    const RarMember& m = members[i];
    MemberPlan& plan = plans[i];
    Bytes packed;
    if (!plan.compressed) {
      packed = m.data;
    } else {
      BitWriter w;
      RarMemberStats& ms = st[i];
      for (size_t bi = 0; bi < plan.blocks.size(); ++bi) {
        const Block& b = plan.blocks[bi];
        if (bi == 0 && !plan.continues) {
          table_put(w, b, ms);
        } else if (bi > 0 || mode != RarSolidTables::kTrailing) {
          switch_put(w, *in_force, ms);
          table_put(w, b, ms);
        }
        in_force = &b;
        for (const Token& t : b.toks) token_put(w, b, t);
      }
      if (plan.trailing != TrailKind::kNone) {
        switch_put(w, *in_force, ms);
        if (plan.trailing == TrailKind::kNext) {
          size_t next = i + 1;
          while (!plans[next].compressed) ++next;
          table_put(w, plans[next].blocks[0], ms);
        } else {
          // The same lengths again, as all-zero deltas.
          Block again = *in_force;
          again.delta = true;
          again.prev = again.lengths;
          table_put(w, again, ms);
        }
      }
      bits_align(w);
      packed = std::move(w.out);
      if (!packed.empty()) packed.resize(packed.size() + kTailPad, 0);
      if (plan.trailing != TrailKind::kNone) pad_for_trailing(packed);
    }
    st[i].pack_size = static_cast<uint32_t>(packed.size());

    uint32_t flags = 0x8000;
    if (plan.continues) flags |= 0x0010;
    if (m.encrypted) flags |= 0x0004;
    if (plan.compressed) flags |= 0x0080;  // 1 MiB dictionary
    uint8_t method = m.method_byte != 0 ? m.method_byte : (plan.compressed ? 0x33 : 0x30);
    block_start(h, 0x74, flags);
    put_le32(&h, static_cast<uint32_t>(packed.size()));
    put_le32(&h, static_cast<uint32_t>(m.data.size()));
    h.push_back(m.host_os);
    put_le32(&h, static_cast<uint32_t>(crc32(0L, m.data.data(), static_cast<uInt>(m.data.size()))));
    put_le32(&h, m.file_time);
    h.push_back(m.unp_ver);
    h.push_back(method);
    put_le16(&h, static_cast<uint32_t>(m.name.size()));
    put_le32(&h, m.file_attr);
    h.insert(h.end(), m.name.begin(), m.name.end());
    block_append(out, h);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  extra_blocks_put(out, options, count);
  if (options.end_block) {
    block_start(h, 0x7B, 0x4000);
    block_append(out, h);
  }
  if (stats) *stats = std::move(st);
  return out;
}

// ---- sample data ----

namespace {

struct SampleRng {
  uint64_t s;
};

uint32_t rng_next(SampleRng& r) {
  r.s = r.s * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(r.s >> 33);
}

uint32_t rng_below(SampleRng& r, uint32_t n) { return n == 0 ? 0 : rng_next(r) % n; }

const char* const kWords[] = {"the ",   "color ",  "computer ", "cartridge ", "rom ",   "image ",
                              "basic ", "extended ", "disk ",    "program ",   "game ",  "radio ",
                              "shack ", "of ",     "and ",      "a ",          "to ",    "in ",
                              "6809 ",  "memory ", "sound ",    "screen ",     "\r\n",   "data "};

void sample_text(Bytes& out, SampleRng& r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const char* w = kWords[rng_below(r, sizeof(kWords) / sizeof(kWords[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
  }
}

void sample_random(Bytes& out, SampleRng& r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng_next(r)));
}

void sample_copy(Bytes& out, uint32_t dist, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
}

// A distance of class `c` (or the largest class that fits the data so far).
uint32_t sample_dist(SampleRng& r, uint32_t have, uint32_t c) {
  uint32_t limit = std::min(have, kMaxDistance);
  while (c > 0 && kDistBase[c] + 1 > limit) --c;
  uint32_t d = kDistBase[c] + 1 + rng_below(r, 1u << kDistExtra[c]);
  return std::min(d, limit);
}

uint32_t sample_len(SampleRng& r) {
  uint32_t c = rng_below(r, 28);
  return kLengthBase[c] + rng_below(r, 1u << kLengthExtra[c]);
}

}  // namespace

Bytes rar_lz_sample(uint32_t size, uint32_t seed) {
  SampleRng r{seed * 0x9E3779B97F4A7C15ULL + 12345};
  Bytes out;
  out.reserve(size + 1024);
  sample_text(out, r, 8);
  while (out.size() < size) {
    const uint32_t have = static_cast<uint32_t>(out.size());
    switch (rng_below(r, 10)) {
      case 0:
        sample_random(out, r, 1 + rng_below(r, 24));
        break;
      case 1:
      case 2:
        sample_text(out, r, 1 + rng_below(r, 12));
        break;
      case 3:
      case 4: {
        // A copy from any distance class, then after a changed byte the
        // same distance resumes (a recent-distance match).
        uint32_t d = sample_dist(r, have, rng_below(r, 48));
        sample_copy(out, d, 5 + sample_len(r));
        sample_random(out, r, 1);
        sample_copy(out, d, 2 + lz_rep_bonus(d) + sample_len(r));
        sample_random(out, r, 1);
        break;
      }
      case 5: {
        // Records of a fixed layout: the same match length and distance
        // again and again.
        uint32_t k = 2 + rng_below(r, 4);
        uint32_t tag = 4 + rng_below(r, 8);
        Bytes t;
        sample_random(t, r, tag);
        for (uint32_t i = 0, reps = 3 + rng_below(r, 4); i < reps; ++i) {
          sample_random(out, r, k);
          out.insert(out.end(), t.begin(), t.end());
        }
        sample_random(out, r, 1);
        break;
      }
      case 6:
        // Two-byte repeats within 256 bytes.
        for (uint32_t i = 0, reps = 1 + rng_below(r, 4); i < reps && out.size() > 256; ++i) {
          sample_copy(out, 1 + rng_below(r, 256), 2);
          sample_random(out, r, 2);
        }
        break;
      case 7: {
        // Copies from four distances, then each one again: the second round
        // takes them from the ring of recent distances.
        uint32_t d[4];
        for (uint32_t& x : d) x = sample_dist(r, have, rng_below(r, 48));
        for (int round = 0; round < 2; ++round)
          for (uint32_t x : d) {
            sample_copy(out, x, 6 + lz_rep_bonus(x) + rng_below(r, 6));
            sample_random(out, r, 1);
          }
        break;
      }
      case 8:
        sample_copy(out, 1 + rng_below(r, 3), 3 + sample_len(r));
        sample_random(out, r, 1);
        break;
      default:
        sample_text(out, r, 4);
        break;
    }
  }
  out.resize(size);
  return out;
}

Bytes rar_audio_sample(uint32_t size, int channels, uint32_t seed) {
  if (channels < 1) channels = 1;
  SampleRng r{seed * 0x9E3779B97F4A7C15ULL + 777};
  Bytes out(size);
  for (uint32_t i = 0; i < size; ++i) {
    const int c = static_cast<int>(i % static_cast<uint32_t>(channels));
    const uint32_t frame = i / static_cast<uint32_t>(channels);
    const double t = frame;
    double v = 128.0 + 70.0 * std::sin(t * (0.011 + 0.007 * c) + c) +
               25.0 * std::sin(t * (0.13 + 0.05 * c)) + static_cast<double>(rng_below(r, 7)) - 3.0;
    v = std::max(0.0, std::min(255.0, v));
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

Bytes patch_rar_header(Bytes rar, const std::string& name, const RarHeaderPatch& patch) {
  // A file header (type 0x74) has 32 fixed bytes before its name.
  for (size_t p = 20; p + 32 + name.size() <= rar.size(); ++p) {  // after marker and main header
    if (rar[p + 2] != 0x74 || std::memcmp(rar.data() + p + 32, name.data(), name.size()) != 0) continue;
    auto put32 = [&](size_t at, uint32_t v) {
      for (size_t i = 0; i < 4; ++i) rar[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    if (patch.unp_size >= 0) put32(p + 11, static_cast<uint32_t>(patch.unp_size));
    if (patch.crc >= 0) put32(p + 16, static_cast<uint32_t>(patch.crc));
    if (patch.unp_ver >= 0) rar[p + 24] = static_cast<uint8_t>(patch.unp_ver);
    return rar;
  }
  return {};
}

}  // namespace testsupport
