// Internal to the archive folder and its tests: the RAR 2.0 decompressor as
// the reader drives it, its byte source, and its pieces (prefix tables) for
// tests. All decoder state lives in a RarUnpack the caller owns, so a test
// or fuzz target decodes from memory without the reader or any file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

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

// Where bytes come from: an open file (not owned) or a span of memory. The
// position is kept here for both, so the reader never asks the file for it.
struct RarSource {
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;  // used when file is null
  uint64_t size = 0;              // of data
  uint64_t pos = 0;
  uint32_t packed_left = 0;  // packed bytes of the current member not yet read
};

void source_from_file(RarSource* src, std::FILE* file);
void source_from_memory(RarSource* src, const uint8_t* data, uint64_t size);
// Moves to `pos`; false when the file refuses. A memory position past the
// end is allowed and reads nothing, as a file's would.
[[nodiscard]] bool source_seek(RarSource* src, uint64_t pos);
// Up to n bytes from the current position; the count read.
[[nodiscard]] uint32_t source_read(RarSource* src, uint8_t* dest, uint32_t n);
// Up to n of the current member's packed bytes (at most packed_left), in
// one read; the count read.
[[nodiscard]] uint32_t source_read_packed(RarSource* src, uint32_t n, uint8_t* dest);

// Codes of up to this many bits are decoded with one look-up.
constexpr int kRarQuickBits = 9;

// Canonical prefix table, symbols ordered by code length then value.
struct HuffTable {
  uint32_t symbol_count = 0;
  uint32_t limit[kRarMaxCodeBits + 1] = {};  // left-aligned 16-bit bounds per length
  uint32_t first_index[kRarMaxCodeBits + 1] = {};
  uint16_t symbols[kRarMainSymbols] = {};  // the largest alphabet
  // By the next kRarQuickBits bits: the symbol and its code length, or
  // length 0 where the limits must be searched (longer codes, and every
  // code of a table whose lengths oversubscribe the code space).
  uint16_t quick_symbol[1u << kRarQuickBits] = {};
  uint8_t quick_length[1u << kRarQuickBits] = {};
};

// Builds `table` from `size` code lengths (taken modulo 16; 0 = unused).
void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t size);

// The decoder. Between members of one extraction it keeps what a continued
// member of a solid archive needs; rar_unpack_forget starts afresh.
struct RarUnpack {
  RarSource src;                        // the current member's packed bytes
  std::unique_ptr<uint8_t[]> window;    // kRarWindowSize bytes, from rar_unpack_init
  bool has_state = false;               // a member was decoded since the last forget

  // The member in progress.
  uint32_t unp_size = 0;
  uint8_t* out_buf = nullptr;  // room for unp_size bytes; null: into the window only
  uint32_t out_count = 0;      // bytes delivered to out_buf
  // Sticky for the member: its decoding consumed bits beyond its packed data
  // and was ended there; a code decoded to an index past its alphabet (taken
  // as index 0, as the format's decoder does). Either means damaged input.
  bool ran_past = false;
  bool bad_code = false;

  uint8_t in_buf[kRarInBufSize] = {};
  uint32_t in_pos = 0;
  uint32_t in_bit = 0;
  uint32_t in_top = 0;
  uint64_t in_base = 0;  // offset of in_buf[0] in the member's packed data
  uint64_t in_read = 0;  // packed bytes read for the member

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

// Allocates the window; false when it cannot.
[[nodiscard]] bool rar_unpack_init(RarUnpack* u);
// Forgets all carried-over state: the start of an extraction.
void rar_unpack_forget(RarUnpack* u);
// Unpacks one member of `unp_size` bytes from u->src (whose packed_left the
// caller has set), into the window and, when out_buf is not null, into
// out_buf with the count in u->out_count. A member with kRarFlagContinues in
// `head_flags` keeps the state the previous member left.
void rar_unpack(RarUnpack* u, uint32_t unp_size, uint16_t head_flags, uint8_t* out_buf);

}  // namespace archive
