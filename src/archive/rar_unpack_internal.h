// Internal to the archive folder and its tests: the RAR 2.0 decompressor as
// the reader drives it, and its pieces (bit reader, prefix tables) for tests.
#pragma once

#include <cstdint>

#include "archive/rar_audio_internal.h"

namespace archive {

// The format's dictionary is 1 MiB; every window index is masked.
constexpr uint32_t kRarWindowSize = 0x100000;
constexpr uint32_t kRarWindowMask = 0xFFFFF;
// Packed input is read in blocks into a buffer of this size, keeping 32
// bytes of overlap so the bit reader can always look 3 bytes ahead.
constexpr uint32_t kRarInBufSize = 8192;
constexpr uint32_t kRarInOverlap = 32;

// Alphabet sizes fixed by the format: main 298 (256 literals, repeat, four
// recent distances, eight short matches, table switch, 28 lengths), 48
// distances, 28 repeat lengths, 19 code-length codes, 257 per audio channel.
constexpr uint32_t kRarMainSymbols = 298;
constexpr uint32_t kRarDistSymbols = 48;
constexpr uint32_t kRarRepLenSymbols = 28;
constexpr uint32_t kRarCodeLenSymbols = 19;
constexpr uint32_t kRarAudioSymbols = 257;
constexpr uint32_t kRarLzLengths = kRarMainSymbols + kRarDistSymbols + kRarRepLenSymbols;  // 374
constexpr uint32_t kRarMaxLengths = kRarAudioChannels * kRarAudioSymbols;               // 1028
// Codes are at most 15 bits long.
constexpr int kRarMaxCodeBits = 15;

// Head flag of a member that continues the previous member's dictionary.
constexpr uint16_t kRarFlagContinues = 0x0010;

// Up to n packed bytes of the current member into dest; the count read.
using RarReadPacked = uint32_t (*)(uint32_t n, uint8_t* dest);

// What the reader lends the decoder for one member.
struct RarMember {
  uint8_t* window = nullptr;  // kRarWindowSize bytes, owned by the reader
  uint32_t unp_size = 0;
  uint16_t head_flags = 0;
  bool found = false;          // deliver the bytes to out_buf
  uint8_t* out_buf = nullptr;  // room for unp_size bytes when found
  uint32_t* out_count = nullptr;
  RarReadPacked read_packed = nullptr;
};

// Unpacks one member. Members of one extraction are passed in archive order;
// a member with kRarFlagContinues keeps the state the previous one left.
void rar_unpack(const RarMember& member);
// Forgets all carried-over state: the start of an extraction.
void reset_rar_unpack();
// The last member's decoding consumed bits beyond its packed data and was
// ended there (its output stops short).
bool rar_unpack_ran_past_input();

// Canonical prefix table, symbols ordered by code length then value.
struct HuffTable {
  uint32_t symbol_count = 0;
  uint32_t limit[kRarMaxCodeBits + 1] = {};  // left-aligned 16-bit bounds per length
  uint32_t first_index[kRarMaxCodeBits + 1] = {};
  uint16_t symbols[kRarMainSymbols] = {};  // the largest alphabet
};

// Builds `table` from `size` code lengths (taken modulo 16; 0 = unused).
void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t size);

}  // namespace archive
