// Test-only writer of RAR archives in the 1.5/2.0 block format, with an
// encoder for the 2.0 compression method (LZ over a 1 MiB window with
// canonical prefix codes, and audio blocks through the adaptive predictor).
// Archives it makes are accepted by independent extractors, so a fixture
// checks our reader against real RAR 2.0 data, not only against itself.
//
// Typical use in a test:
//
//   std::vector<testsupport::RarMember> m(2);
//   m[0].name = "a.rom"; m[0].data = testsupport::rar_lz_sample(32768, 1);
//   m[1].name = "b.wav"; m[1].data = testsupport::rar_audio_sample(8192, 2, 2);
//   m[1].audio_channels = 2;
//   testsupport::RarArchiveOptions o; o.solid = true;
//   testsupport::write_file(dir / "t.rar", testsupport::make_rar(m, o));
//
// Every field has a working default: a member is compressed LZ data with
// unpack version 2.0, one table set, host Win32, attribute "archive".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

enum class RarMethod { kStored, kCompressed };

// A stretch of a compressed member coded in one mode. The sizes of a
// member's segments must add up to its data size.
struct RarSegment {
  uint32_t size = 0;
  int audio_channels = 0;  // 0: LZ blocks; 1..4: audio blocks of that many channels
  bool absolute_tables = false;  // its sets are sent absolute even with delta_tables
};

struct RarMember {
  std::string name;  // stored as given; use a backslash between folders
  Bytes data;
  RarMethod method = RarMethod::kCompressed;
  int audio_channels = 0;            // without segments: 0 = LZ, 1..4 = audio
  std::vector<RarSegment> segments;  // optional: mode changes within the member
  // Start a new table set (behind a switch symbol, 269 in LZ, 256 in audio)
  // after this many symbols; 0 gives one table set per segment.
  uint32_t block_symbols = 0;
  // Send this member's table sets, but the first of an archive or of a
  // dictionary chain, as deltas against the previous set (bit 14).
  bool delta_tables = false;
  bool literals_only = false;  // LZ without any match
  uint8_t unp_ver = 20;
  uint8_t method_byte = 0;  // 0: 0x30 when stored, 0x33 when compressed
  bool encrypted = false;   // sets head_flags 0x0004; the data stays plain
  // head_flags 0x0010 (continues the previous member's dictionary and
  // tables): -1 = set for every member of a solid archive but the first;
  // 0 or 1 forces it.
  int continues = -1;
  uint8_t host_os = 2;             // Win32
  uint32_t file_time = 0x50210000;  // 2020-01-01 00:00:00, DOS format
  uint32_t file_attr = 0x20;
};

// A block other than a file header, written before member `before`
// (members.size() puts it after the last member), laid out like the 2.x
// sub-blocks: head_flags 0x8000, the size of `data` at offset 7, the kind
// `sub_type` at 11, a level byte, `head_extra`, then `data` after the head.
// A reader that skips unknown types by their size finds the next block.
struct RarBlock {
  size_t before = 0;
  uint8_t type = 0x77;
  uint16_t sub_type = 0x0999;  // a kind no extractor acts on; 0x0101 is a Unix owner
  Bytes head_extra;
  Bytes data;
};

// Where a continued member of a solid archive gets its first table set.
// Our decoder, after a member's last symbol, decodes one more symbol when at
// least five packed bytes remain and reads a table set if it is the switch;
// unar reads no table set there (except in a member of size 0), only from
// the continued member's own data.
enum class RarSolidTables {
  // The member before ends with a switch and a repeat of the tables in
  // force, so the trailing read changes nothing; the continued member opens
  // with a switch and its own set. Both decoders agree.
  kRepeatAndLead,
  // Only at the start of the continued member, behind a switch.
  kLeading,
  // Only after the last symbol of the member before (or of an empty member
  // between them): the continued member starts straight with symbols. unar
  // accepts this only where the set rides in a member of size 0.
  kTrailing,
};
// In every mode a continued member of size 0 carries a switch and a table
// set (the next member's, or a repeat), because unar decodes a symbol from
// it.

struct RarArchiveOptions {
  bool solid = false;       // archive head_flags 0x0008
  bool end_block = true;    // closing block of type 0x7B
  RarSolidTables solid_tables = RarSolidTables::kRepeatAndLead;
  std::vector<RarBlock> blocks;
};

// What the encoder emitted for one member, so a test can show that a fixture
// really exercises the symbol kinds it is meant to.
struct RarMemberStats {
  uint32_t pack_size = 0;
  uint32_t literals = 0;
  uint32_t repeat_last = 0;      // symbol 256 in LZ blocks
  uint32_t recent[4] = {};       // symbols 257..260
  uint32_t short_dist[8] = {};   // symbols 261..268
  uint32_t long_len[28] = {};    // symbols 270..297
  uint32_t dist_code[48] = {};   // distance table symbols of long matches
  uint32_t rep_len_code[28] = {};
  uint32_t rep_adjust[4] = {};   // recent-distance matches by length bonus 0..3
  uint32_t long_adjust[3] = {};  // long matches by length bonus 0..2
  uint32_t audio_deltas = 0;
  uint32_t switches = 0;         // table switch symbols (269 or 256 in audio)
  uint32_t sets_absolute = 0;    // table sets sent by this member (including
  uint32_t sets_delta = 0;       //   the trailing one for the next member)
  uint32_t audio_sets[5] = {};   // audio table sets by channel count
  bool trailing_set = false;     // a switch and a table set follow the last symbol
};

// The archive bytes: marker, archive header, the members (with `blocks`
// between them), optionally the end block. Throws std::runtime_error for a
// request it cannot encode (segment sizes that do not add up, a channel
// count outside 0..4).
Bytes make_rar(const std::vector<RarMember>& members, const RarArchiveOptions& options = {},
               std::vector<RarMemberStats>* stats = nullptr);

// The MSB-first bit writer the encoder packs with, for tests that build a
// packed stream by hand. bits_put appends the low `n` bits of `value`
// (n from 0 to 24); bits_align pads the last byte with zero bits.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0;  // the bits not yet in `out`, `count` of them
  int count = 0;
};
void bits_put(BitWriter& w, uint32_t value, int n);
void bits_align(BitWriter& w);
// What `w` holds so far, its last byte padded, without changing `w`.
Bytes bits_bytes(BitWriter w);

// Rewrites fields of the file header stored under `name` (the first one);
// a negative value keeps a field. Without such a header the result is empty,
// so a test that uses it fails visibly.
struct RarHeaderPatch {
  int64_t crc = -1;
  int64_t unp_size = -1;
  int unp_ver = -1;
};
Bytes patch_rar_header(Bytes rar, const std::string& name, const RarHeaderPatch& patch);

// Deterministic sample data. rar_lz_sample mixes text, binary runs, copies
// of every length class from every distance class the size allows, copies
// resumed after a changed byte, interleaved copies from four distances,
// repeated records and two-byte repeats, so greedy matching produces every
// LZ symbol kind (members of about 1.1 MiB reach every distance class).
Bytes rar_lz_sample(uint32_t size, uint32_t seed);
// Interleaved 8-bit waveforms, one per channel, with a little noise.
Bytes rar_audio_sample(uint32_t size, int channels, uint32_t seed);

}  // namespace testsupport
