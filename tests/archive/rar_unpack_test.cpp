// The RAR 2.0 decompressor driven through small bit streams built here, fed
// from memory. Most streams use "flat" tables in which a symbol's code is
// its own value (every main symbol 9 bits, every distance 6, every repeat
// length 5; the code-length code gives each of its 19 symbols 5 bits), so a
// stream reads as a list of symbols. Expected bytes come from a plain model
// of the window written in each test, not from the decoder's own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar_audio_internal.h"
#include "archive/rar_unpack_internal.h"
#include "rar_writer.h"
#include "test_support.h"

namespace {

using archive::AudioChannel;
using testsupport::bits_bytes;
using testsupport::bits_put;
using testsupport::BitWriter;
using testsupport::Bytes;

constexpr uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Head of a table set with the flat code-length code.
void put_set_head(BitWriter* bw, bool audio, bool delta, int channels = 1) {
  bits_put(*bw, audio ? 1 : 0, 1);
  bits_put(*bw, delta ? 1 : 0, 1);
  if (audio) bits_put(*bw, static_cast<uint32_t>(channels - 1), 2);
  for (int i = 0; i < 19; ++i) bits_put(*bw, 5, 4);
}

void put_values(BitWriter* bw, const std::vector<uint8_t>& values) {
  for (uint8_t v : values) bits_put(*bw, v, 5);
}

std::vector<uint8_t> flat_lz_lengths() {
  std::vector<uint8_t> v(298, 9);
  v.insert(v.end(), 48, 6);
  v.insert(v.end(), 28, 5);
  return v;
}

void put_flat_lz_set(BitWriter* bw) {
  put_set_head(bw, false, false);
  put_values(bw, flat_lz_lengths());
}

// Main symbols, 9 bits each under the flat tables.
void put_sym(BitWriter* bw, uint32_t s) { bits_put(*bw, s, 9); }

// A match of symbols 270..297 before the decoder's distance bonus.
void put_long_match(BitWriter* bw, uint32_t length, uint32_t distance) {
  int i = 27;
  while (kLenBase[i] > length - 3) --i;
  put_sym(bw, 270 + static_cast<uint32_t>(i));
  bits_put(*bw, length - 3 - kLenBase[i], kLenBits[i]);
  int d = 47;
  while (kDistBase[d] > distance - 1) --d;
  bits_put(*bw, static_cast<uint32_t>(d), 6);
  bits_put(*bw, distance - 1 - kDistBase[d], kDistBits[d]);
}

// The window as the format defines it, for expected bytes.
struct WindowModel {
  std::vector<uint8_t> win = std::vector<uint8_t>(1u << 20, 0);
  uint32_t pos = 0;
  Bytes out;
  void put(uint8_t b) {
    win[pos] = b;
    pos = (pos + 1) & 0xFFFFF;
    out.push_back(b);
  }
  void copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) put(win[(pos - distance) & 0xFFFFF]);
  }
};

class RarUnpack : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // A decoder as at the start of an extraction, its window full of a byte
  // the format never leaves there, so a missed clearing shows.
  void fresh() {
    un_ = std::make_unique<archive::RarUnpack>();
    ASSERT_TRUE(archive::rar_unpack_init(un_.get()));
    std::memset(un_->window.get(), 0xEE, archive::kRarWindowSize);
  }

  // Decodes one member from `packed` into a buffer of `room` bytes (default
  // unp_size) and returns the bytes it delivered.
  Bytes unpack(const Bytes& packed, uint32_t unp_size, uint16_t flags = 0, size_t room = SIZE_MAX) {
    input_ = packed;
    archive::source_from_memory(&un_->src, input_.data(), input_.size());
    un_->src.packed_left = static_cast<uint32_t>(input_.size());
    Bytes out(room == SIZE_MAX ? unp_size + 1u : room);
    archive::rar_unpack(un_.get(), unp_size, flags, out.data());
    out.resize(un_->out_count);
    return out;
  }

  std::unique_ptr<archive::RarUnpack> un_;
  Bytes input_;
};

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// --- matches ---

TEST_F(RarUnpack, RecentDistancesComeBackNewestFirst) {
  struct Case {
    uint32_t symbol;
    uint32_t distance;
    uint32_t length;  // repeat-length code 0 gives 2, plus 1 from distance 257
    const char* label;
  };
  const Case cases[] = {
      {257, 700, 3, "257 takes the newest distance"},
      {258, 9, 2, "258 the one before"},
      {259, 5, 2, "259 the third newest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    WindowModel want;
    put_flat_lz_set(&bw);
    for (uint32_t i = 0; i < 800; ++i) {
      put_sym(&bw, i % 251);
      want.put(static_cast<uint8_t>(i % 251));
    }
    for (uint32_t d : {5u, 9u, 700u}) {
      put_long_match(&bw, 3, d);
      want.copy(3, d);
    }
    put_sym(&bw, c.symbol);
    bits_put(bw, 0, 5);  // repeat-length code 0
    want.copy(c.length, c.distance);
    put_sym(&bw, 'Z');
    want.put('Z');
    EXPECT_EQ(unpack(bits_bytes(bw), static_cast<uint32_t>(want.out.size())), want.out);
  }
}

TEST_F(RarUnpack, MatchLengthGrowsWithDistance) {
  struct Case {
    bool recent;  // a 257 after the long match, instead of the long match itself
    uint32_t distance;
    uint32_t length;  // long: coded 3; recent: coded 2
    const char* label;
  };
  const Case cases[] = {
      {false, 8191, 3, "long match below 8192: no bonus"},
      {false, 8192, 4, "long match at 8192: +1"},
      {false, 262143, 4, "long match just below 262144: +1"},
      {false, 262144, 5, "long match at 262144: +2"},
      {true, 200, 2, "recent match at 200: no bonus"},
      {true, 256, 2, "recent match at 256: no bonus"},
      {true, 257, 3, "recent match at 257: +1"},
      {true, 300, 3, "recent match at 300: +1"},
      {true, 8192, 4, "recent match at 8192: +2"},
      {true, 262144, 5, "recent match at 262144: +3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    WindowModel want;
    put_flat_lz_set(&bw);
    for (uint8_t b : text("abcdefgh")) {
      put_sym(&bw, b);
      want.put(b);
    }
    put_long_match(&bw, 3, c.distance);
    if (c.recent) {
      want.copy(3 + (c.distance >= 8192) + (c.distance >= 262144), c.distance);
      put_sym(&bw, 257);
      bits_put(bw, 0, 5);
    }
    want.copy(c.length, c.distance);
    put_sym(&bw, 'Z');
    want.put('Z');
    EXPECT_EQ(unpack(bits_bytes(bw), static_cast<uint32_t>(want.out.size())), want.out);
  }
}

TEST_F(RarUnpack, RepeatSymbolReusesLastMatchAndStoresItsDistanceAgain) {
  BitWriter bw;
  WindowModel want;
  put_flat_lz_set(&bw);
  for (uint8_t b : text("0123456789")) {
    put_sym(&bw, b);
    want.put(b);
  }
  put_long_match(&bw, 4, 5);
  want.copy(4, 5);
  put_long_match(&bw, 3, 2);
  want.copy(3, 2);
  put_sym(&bw, 256);  // length 3 at distance 2 again
  want.copy(3, 2);
  put_sym(&bw, 258);  // second newest distance: 2 again, since 256 stored it
  bits_put(bw, 0, 5);
  want.copy(2, 2);
  put_sym(&bw, 256);  // a recent-distance match counts as the last match
  want.copy(2, 2);
  EXPECT_EQ(unpack(bits_bytes(bw), static_cast<uint32_t>(want.out.size())), want.out);
}

TEST_F(RarUnpack, ShortStreams) {
  struct Case {
    const char* label;
    std::function<void(BitWriter*)> symbols;
    Bytes want;
  };
  const Case cases[] = {
      {"length 10 at distance 1 repeats the literal",
       [](BitWriter* bw) {
         put_sym(bw, 'q');
         put_long_match(bw, 10, 1);
       },
       Bytes(11, 'q')},
      {"short match 261 with extra 3: distance 4, length 2",
       [](BitWriter* bw) {
         for (uint8_t b : text("abcd")) put_sym(bw, b);
         put_sym(bw, 261);
         bits_put(*bw, 3, 2);
       },
       text("abcdab")},
      {"short match 263 with extra 0: distance 9",
       [](BitWriter* bw) {
         for (uint8_t b : text("123456789")) put_sym(bw, b);
         put_sym(bw, 263);
         bits_put(*bw, 0, 3);
       },
       text("12345678912")},
      {"a match before the first byte copies the cleared window",
       [](BitWriter* bw) { put_long_match(bw, 3, 100); }, Bytes(3, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    put_flat_lz_set(&bw);
    c.symbols(&bw);
    EXPECT_EQ(unpack(bits_bytes(bw), static_cast<uint32_t>(c.want.size())), c.want);
  }
}

// --- table sets ---

TEST_F(RarUnpack, TableSetsAbsoluteOrAddedToThePrevious) {
  // After "AB" under the flat tables, a new set gives literals 8-bit codes
  // and every other main symbol none; "CD" follows in 8 bits.
  std::vector<uint8_t> absolute(256, 8);
  absolute.insert(absolute.end(), 42, 0);
  absolute.insert(absolute.end(), 48, 6);
  absolute.insert(absolute.end(), 28, 5);
  std::vector<uint8_t> delta(256, 15);  // 9 + 15 = 8 (mod 16)
  delta.insert(delta.end(), 42, 7);     // 9 + 7 = 0 (mod 16)
  delta.insert(delta.end(), 76, 0);
  struct Case {
    bool delta_bit;
    std::vector<uint8_t> values;
    const char* label;
  };
  const Case cases[] = {{false, absolute, "bit 14 clear: the values are the lengths"},
                        {true, delta, "bit 14 set: the values are added modulo 16"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    put_flat_lz_set(&bw);
    put_sym(&bw, 'A');
    put_sym(&bw, 'B');
    put_sym(&bw, 269);
    put_set_head(&bw, false, c.delta_bit);
    put_values(&bw, c.values);
    bits_put(bw, 'C', 8);
    bits_put(bw, 'D', 8);
    EXPECT_EQ(unpack(bits_bytes(bw), 4), text("ABCD"));
  }
}

TEST_F(RarUnpack, ACodeOutsideAnIncompleteTableIsItsFirstSymbolAndMarksTheMember) {
  // Only 'A' has a code ("0"), so half the code space is unused. A run of
  // ones decodes, through the longest length, to an index past the
  // alphabet: the format takes index 0 ('A' again); the decoder records it.
  std::vector<uint8_t> lengths(374, 0);
  lengths['A'] = 1;
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "a code past the alphabet" : "only the code that exists");
    fresh();
    BitWriter bw;
    put_set_head(&bw, false, false);
    put_values(&bw, lengths);
    bits_put(bw, 0, 1);
    if (bad) bits_put(bw, 0xFFFF, 16);
    EXPECT_EQ(unpack(bits_bytes(bw), bad ? 2 : 1), text(bad ? "AA" : "A"));
    EXPECT_EQ(un_->bad_code, bad);
    EXPECT_FALSE(un_->ran_past);
  }
}

TEST_F(RarUnpack, RunLengthCodesBuildMixedLengths) {
  // Literals A..F get lengths 9, 9, 10, 10, 10, 10: in canonical order A and
  // B are 0 and 1 in 9 bits, C..F 4..7 in 10 bits. A repeat (16) at position
  // 0 has nothing before it and repeats 0; any other length there would give
  // symbols 0..2 codes ahead of A's.
  BitWriter bw;
  put_set_head(&bw, false, false);
  bits_put(bw, 16, 5), bits_put(bw, 0, 2);    // 0..2: zeros
  bits_put(bw, 17, 5), bits_put(bw, 7, 3);    // 3..12
  bits_put(bw, 18, 5), bits_put(bw, 41, 7);   // 13..64
  bits_put(bw, 9, 5);                   // 65 'A'
  bits_put(bw, 9, 5);                   // 66 'B'
  bits_put(bw, 10, 5);                  // 67 'C'
  bits_put(bw, 16, 5), bits_put(bw, 0, 2);    // 68..70 repeat 10
  bits_put(bw, 18, 5), bits_put(bw, 127, 7);  // 71..208
  bits_put(bw, 18, 5), bits_put(bw, 127, 7);  // 209..346
  bits_put(bw, 18, 5), bits_put(bw, 16, 7);   // 347..373
  for (uint32_t code : {7u, 6u, 5u, 4u}) bits_put(bw, code, 10);  // F E D C
  bits_put(bw, 1, 9);                                             // B
  bits_put(bw, 0, 9);                                             // A
  EXPECT_EQ(unpack(bits_bytes(bw), 6), text("FEDCBA"));
}

// --- audio ---

TEST_F(RarUnpack, AudioBytesRotateOverTheChannels) {
  struct Case {
    int channels;
    std::vector<uint8_t> deltas;
    int switch_after;  // bytes before a new set of `new_channels`; -1: none
    int new_channels;
    std::vector<int> channel_of_byte;
    const char* label;
  };
  const Case cases[] = {
      {3, {7, 1, 250, 3, 9, 128, 64}, -1, 0, {0, 1, 2, 0, 1, 2, 0}, "three channels in turn"},
      {3, {7, 1, 250, 3, 9}, 2, 2, {0, 1, 0, 1, 0}, "fewer channels than the current one: back to 0"},
      {3, {7, 1, 250, 3, 9}, 1, 2, {0, 1, 0, 1, 0}, "a channel still in range carries on"},
      {1, {5, 5, 5, 200}, -1, 0, {0, 0, 0, 0}, "one channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    put_set_head(&bw, true, false, c.channels);
    put_values(&bw, std::vector<uint8_t>(257u * static_cast<uint32_t>(c.channels), 9));
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      if (static_cast<int>(i) == c.switch_after) {
        bits_put(bw, 256, 9);
        put_set_head(&bw, true, false, c.new_channels);
        put_values(&bw, std::vector<uint8_t>(257u * static_cast<uint32_t>(c.new_channels), 9));
      }
      bits_put(bw, c.deltas[i], 9);
    }
    AudioChannel ch[4];
    int32_t shared = 0;
    Bytes want;
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      want.push_back(archive::audio_decode_byte(&ch[c.channel_of_byte[i]], &shared, c.deltas[i]));
    }
    EXPECT_EQ(unpack(bits_bytes(bw), static_cast<uint32_t>(want.size())), want);
  }
}

// --- window, members, input ---

TEST_F(RarUnpack, TwoMegabytesWrapTheWindowInOrder) {
  // 256 literals 0..255, then matches at distance 256 repeat them: byte i of
  // the output is i mod 256. The window wraps twice and is flushed on the way.
  const uint32_t size = 2u << 20;
  BitWriter bw;
  put_flat_lz_set(&bw);
  for (uint32_t i = 0; i < 256; ++i) put_sym(&bw, i);
  uint32_t made = 256;
  while (made < size) {
    uint32_t len = size - made < 258 ? size - made : 258;
    put_long_match(&bw, len, 256);
    made += len;
  }
  Bytes want(size);
  for (uint32_t i = 0; i < size; ++i) want[i] = static_cast<uint8_t>(i);
  Bytes got = unpack(bits_bytes(bw), size);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_FALSE(un_->ran_past);
}

TEST_F(RarUnpack, LastMatchPastTheSizeDeliversNothingOfTheLastStretch) {
  BitWriter bw;
  put_flat_lz_set(&bw);
  put_sym(&bw, 'x');
  put_long_match(&bw, 10, 1);  // 11 bytes for a member of 5
  EXPECT_EQ(unpack(bits_bytes(bw), 5), Bytes());
}

TEST_F(RarUnpack, ContinuedMemberKeepsWindowAndTables) {
  BitWriter first;
  put_flat_lz_set(&first);
  for (uint8_t b : text("hello")) put_sym(&first, b);
  EXPECT_EQ(unpack(bits_bytes(first), 5), text("hello"));
  BitWriter second;  // no table set: the flat one is still in force
  put_long_match(&second, 5, 5);
  put_sym(&second, '!');
  EXPECT_EQ(unpack(bits_bytes(second), 6, archive::kRarFlagContinues), text("hello!"));
}

TEST_F(RarUnpack, TrailingTableSetServesTheNextMember) {
  // The first member ends with a switch to 8-bit literal codes; the next
  // member of the solid archive starts decoding with them. An empty first
  // member still reads its tables and the trailing switch.
  for (uint32_t first_size : {2u, 0u}) {
    SCOPED_TRACE(first_size == 0 ? "empty first member" : "two-byte first member");
    fresh();
    BitWriter first;
    put_flat_lz_set(&first);
    if (first_size != 0) put_sym(&first, 'a'), put_sym(&first, 'b');
    put_sym(&first, 269);
    put_set_head(&first, false, false);
    std::vector<uint8_t> eight(256, 8);
    eight.resize(374, 0);
    put_values(&first, eight);
    EXPECT_EQ(unpack(bits_bytes(first), first_size), first_size != 0 ? text("ab") : Bytes());
    BitWriter second;
    bits_put(second, 'c', 8);
    bits_put(second, 'd', 8);
    EXPECT_EQ(unpack(bits_bytes(second), 2, archive::kRarFlagContinues), text("cd"));
  }
}

TEST_F(RarUnpack, ContinuationWithNothingBeforeStartsCleared) {
  // The first member of an extraction cannot continue anything: it reads
  // its own tables over a cleared window, whatever its header says.
  BitWriter bw;
  put_flat_lz_set(&bw);
  put_long_match(&bw, 3, 7);  // reaches into the cleared window
  put_sym(&bw, 'y');
  Bytes want = {0, 0, 0, 'y'};
  EXPECT_EQ(unpack(bits_bytes(bw), 4, archive::kRarFlagContinues), want);
}

TEST_F(RarUnpack, ExhaustedInputEndsTheMember) {
  struct Case {
    const char* label;
    std::function<void(BitWriter*)> symbols;
    uint32_t unp_size;
    Bytes want;
  };
  const Case cases[] = {
      {"three literals of a member of 100",
       [](BitWriter* bw) {
         for (uint8_t b : text("abc")) put_sym(bw, b);
       },
       100, text("abc")},
      {"only table switches", [](BitWriter* bw) {
         for (int i = 0; i < 3; ++i) {
           put_sym(bw, 269);
           put_flat_lz_set(bw);
         }
       },
       1u << 30, Bytes()},
      {"repeats of an empty last match", [](BitWriter* bw) {
         for (int i = 0; i < 40; ++i) put_sym(bw, 256);
       },
       0xFFFFFFFFu, Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    BitWriter bw;
    put_flat_lz_set(&bw);
    c.symbols(&bw);
    // Far less room than the sizes claim: a member that ends early never
    // flushes more than it produced.
    Bytes out = unpack(bits_bytes(bw), c.unp_size, 0, 1u << 21);
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(un_->ran_past);
  }
}

TEST_F(RarUnpack, BytesPastTheInputReadAsZerosWhateverTheBufferHeldBefore) {
  // A member that ends, on a byte boundary, in a table switch reads that
  // table set from past its data, and the next member of the solid chain
  // decodes with it. Here the input buffer still holds a whole flat set
  // there from some earlier use; it must read as zeros all the same (found
  // by the decoder's fuzz target).
  BitWriter first;
  put_flat_lz_set(&first);
  for (uint8_t b : text("abc")) put_sym(&first, b);
  put_sym(&first, 269);
  const Bytes packed = bits_bytes(first);
  ASSERT_EQ(packed.size() * 8, 1948u + 4 * 9);  // no padding bits
  BitWriter second;
  for (uint8_t b : text("bc")) put_sym(&second, b);
  auto chain = [&] {
    Bytes out = unpack(packed, 5);
    EXPECT_TRUE(un_->ran_past);
    Bytes more = unpack(bits_bytes(second), 2, archive::kRarFlagContinues);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const Bytes clean = chain();
  EXPECT_EQ(Bytes(clean.begin(), clean.begin() + 3), text("abc"));
  fresh();
  BitWriter stale;
  put_flat_lz_set(&stale);
  const Bytes set = bits_bytes(stale);
  std::memcpy(un_->in_buf + packed.size(), set.data(), set.size());
  EXPECT_EQ(chain(), clean);  // not "abcbc"
}

TEST_F(RarUnpack, InputLongerThanOneBufferIsRefilled) {
  // 30000 literals of 9 bits need the first read and three refills.
  BitWriter bw;
  put_flat_lz_set(&bw);
  Bytes want;
  for (uint32_t i = 0; i < 30000; ++i) {
    uint8_t b = static_cast<uint8_t>((i * 7) ^ (i >> 8));
    put_sym(&bw, b);
    want.push_back(b);
  }
  Bytes packed = bits_bytes(bw);
  ASSERT_GT(packed.size(), 8192u + 2 * 8160);
  EXPECT_EQ(unpack(packed, static_cast<uint32_t>(want.size())), want);
  EXPECT_FALSE(un_->ran_past);
}

}  // namespace
