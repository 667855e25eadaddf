// Identification of one candidate image. Every image, plain or out of an
// archive, passes through identify_image: the size window first, then (for
// the first part of a split image) the join, then the CRC-32 unless the
// archive's directory already gave it, then the rename hand-off and the scan
// listing line.
//
// The listing CoCoScan.txt is opened for appending at its first line and kept
// open until the driver closes it, so a walk over thousands of images opens it
// once; lines of earlier runs stay in it.
#include "scan/identify.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/deflate_codec.h"
#include "core/digest.h"
#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "scan/walk_context.h"
#include "rename/rename_engine.h"
#include "core/ext_match.h"
#include "scan/multipart.h"

namespace scan {
namespace {

struct IdentifyState {
  core::OutputFile listing;
  uint64_t identified = 0;
};
IdentifyState g_id;

// The CRC as eight lower-case hex digits, as "%08x" gives it, without
// printf's cost on every image.
void id_crc_text(uint32_t crc, char out[9]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i, crc >>= 4) out[i] = kDigits[crc & 0xF];
  out[8] = '\0';
}

void id_append_listing(uint32_t crc, const char* name) {
  if (!g_id.listing.file) {
    // A listing that cannot be opened drops this line; the next image tries again.
    if (!core::output_open_append(core::scan_listing_name(), &g_id.listing)) return;
  }
  char crc_text[9];
  id_crc_text(crc, crc_text);
  core::output_put(&g_id.listing, "\"" + std::string(crc_text) + " " + cut_at_extension(name) + "\",\n");
}

}  // namespace

std::string cut_at_extension(const char* name) {
  const size_t len = std::strlen(name);
  const char* ext = core::find_extension(name);
  // find_extension gives either a pointer into the name or its own fixed ".".
  const std::less<const char*> before;
  if (!before(ext, name) && before(ext, name + len)) {
    return std::string(name, static_cast<size_t>(ext - name));
  }
  return std::string(name, len);
}

bool is_accepted_size(uint32_t size) {
  switch (size) {
    case 2048:
    case 4096:
    case 8192:
    case 10240:
    case 16384:
    case 32768:
      return true;
    default:
      return false;
  }
}

bool run_size_in_window(const database::KnownTable& table, uint64_t size) {
  if (size >= kMinImageSize && size <= kMaxImageSize) return true;
  return size <= kMaxListImageSize && table.holds_size(size);
}

bool run_size_accepted(const database::KnownTable& table, uint64_t size) {
  if (size <= kMaxImageSize && is_accepted_size(static_cast<uint32_t>(size))) return true;
  return size <= kMaxListImageSize && table.holds_size(size);
}

uint32_t run_read_cap(const database::KnownTable& table) {
  const uint64_t largest = table.largest_size();
  if (largest <= kMaxImageSize || largest > kMaxListImageSize) return kMaxImageSize + 1;
  return static_cast<uint32_t>(largest) + 1;
}

namespace {

// Whether the `size` bytes in the image buffer are row `row`'s image beyond
// its CRC: its SHA-1, or its MD5 where the list gives no SHA-1. `digest`
// names the one compared.
bool id_digest_matches(const database::KnownTable& table, int row, uint32_t size, const char** digest) {
  const database::KnownRom& r = table.row(row);
  *digest = r.has_sha1 ? "SHA-1" : "MD5";
  if (!r.has_sha1 && !r.has_md5) return true;
  const uint8_t* bytes = core::image_buffer();
  if (!bytes || core::image_buffer_capacity() < size) return false;  // unproved is not known
  if (r.has_sha1) return core::sha1_bytes(bytes, size) == r.sha1;
  return core::md5_bytes(bytes, size) == r.md5;
}

// `bytes_crc`, when given, is the CRC-32 of the `size` bytes first passed in.
void id_run(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
            const core::ImageSource& source, const uint32_t* bytes_crc) {
  const uint32_t read_size = size;
  if (!run_size_in_window(ctx.table, size)) {
    core::log_message("Unrecognized image size in %s\n", core::shown_name(name).c_str());
    return;
  }
  const core::Settings& opts = ctx.settings;
  if (!source.from_archive() && (opts.mode.list || opts.mode.scan) && core::matches_ext_list(".1.078", name)) {
    size = join_multipart(name, size);
  }
  if (crc == 0) {
    if (!run_size_accepted(ctx.table, size)) {
      core::log_message("NOT in %s Format --> %s\n", core::kDisplayName, core::shown_name(name).c_str());
      return;
    }
    if (bytes_crc && size == read_size) {
      crc = *bytes_crc;
    } else {
      const uint8_t* bytes = core::image_buffer();
      if (!bytes) return;  // no buffer, no bytes: the reader has already told the user
      crc = core::crc32_bytes(bytes, size);
    }
  }
  ++g_id.identified;

  int row = ctx.table.find_image(crc, size);
  const char* digest = "";
  if (row >= 0 && !id_digest_matches(ctx.table, row, size, &digest)) {
    // A CRC-32 is forged with four chosen bytes: such a file is not the
    // image, and nothing renames or counts it.
    core::log_message("%s has the CRC of %s but not its %s\n", core::shown_name(name).c_str(),
                      core::shown_name(ctx.table.name(row)).c_str(), digest);
    row = -1;
  }
  if (opts.counts_copies() || opts.mode.move_to_temp) {
    (void)renaming::rename_identified_row(opts, ctx.table, row, name, source);
  }
  if (!opts.mode.scan) return;
  if (opts.walking.scan_new && !opts.walking.deep && row >= 0) return;
  id_append_listing(crc, name);
}

}  // namespace

void identify_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                    const core::ImageSource& source) {
  id_run(ctx, crc, size, name, source, nullptr);
}

void identify_read_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                         const core::ImageSource& source, uint32_t bytes_crc) {
  id_run(ctx, crc, size, name, source, &bytes_crc);
}

uint64_t images_identified() { return g_id.identified; }

void close_scan_listing() { (void)core::output_close(&g_id.listing); }

void reset_identify() {
  close_scan_listing();
  g_id = IdentifyState{};
}

}  // namespace scan
