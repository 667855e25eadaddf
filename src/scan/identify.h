// Identification of one candidate image by size and CRC-32, and the scan
// listing CoCoScan.txt.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_source.h"
#include "scan/walk_context.h"

namespace scan {

constexpr uint32_t kMinImageSize = 2048;
constexpr uint32_t kMaxImageSize = 33792;
// A collector's list may hold larger images; none past this is taken, so a
// list cannot make the walk read or unpack files of any size.
constexpr uint32_t kMaxListImageSize = 16u << 20;

// `crc` 0 means: compute it over the first `size` bytes of the image buffer.
// `name` is the file in the current folder (an archive's own name); members
// of an archive are never joined with other parts and rename their archive.
void identify_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                    const core::ImageSource& source);

// As identify_image, for an image whose CRC-32 over its `size` bytes,
// `bytes_crc`, was computed as it was read or unpacked (by a reading thread),
// so that CRC 0 takes it instead. The bytes need be in the image buffer only
// for a name that may start a split image.
void identify_read_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                         const core::ImageSource& source, uint32_t bytes_crc);

bool is_accepted_size(uint32_t size);

// The sizes a run looks at (the built-in window, and any size up to
// kMaxListImageSize the table's list holds), and those it computes a CRC for
// (the cartridge sizes, and the list's).
bool run_size_in_window(const database::KnownTable& table, uint64_t size);
bool run_size_accepted(const database::KnownTable& table, uint64_t size);
// The largest size a plain read must take for this table.
uint32_t run_read_cap(const database::KnownTable& table);

// How many images have been identified (a size window and a CRC-32 had)
// since the last reset_identify: the progress line's count.
uint64_t images_identified();

// The name cut where find_extension puts its extension; a name without one
// comes back whole (game.zip -> game, my.game.rom -> my.game, game -> game).
std::string cut_at_extension(const char* name);

// Closes the scan listing if open (end of run).
void close_scan_listing();
void reset_identify();

}  // namespace scan
