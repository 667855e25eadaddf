#include "scan/found_image.h"

#include <string>

#include "core/ext_match.h"
#include "core/message_log.h"
#include "core/system_tag.h"
#include "rename/rename_engine.h"
#include "scan/identify.h"
#include "scan/multipart.h"

namespace scan {
namespace {

// The CRC as eight lower-case hex digits, as "%08x" gives it, without
// printf's cost on every image.
void found_crc_text(uint32_t crc, char out[9]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i, crc >>= 4) out[i] = kDigits[crc & 0xF];
  out[8] = '\0';
}

void found_append_listing(core::MessageLog& log, FoundImages* found, uint32_t crc, const char* name) {
  if (!found->listing.file) {
    // A listing that cannot be opened drops this line; the next image tries again.
    if (!core::output_open_append(log, core::scan_listing_name(), &found->listing)) return;
  }
  char crc_text[9];
  found_crc_text(crc, crc_text);
  std::string& line = found->line;
  line.assign(1, '"');
  line.append(crc_text, 8);
  line += ' ';
  line += core::name_stem(name);
  line += "\",\n";
  core::output_put(&found->listing, line);
}

// `bytes_crc`, when given, is the CRC-32 of the `size` bytes first passed in,
// and `checked` what a reading thread found of their digest.
void found_take(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                const core::ImageSource& source, const uint32_t* bytes_crc, DigestCheck checked) {
  const uint32_t read_size = size;
  if (!run_size_in_window(ctx.table, size)) {
    core::log_message(ctx.log, "Unrecognized image size in %s\n", core::shown_name(name).c_str());
    return;
  }
  const core::Settings& opts = ctx.settings;
  if (!source.from_archive() && (opts.mode.list || opts.mode.scan) && core::matches_ext_list(".1.078", name)) {
    size = join_multipart(&ctx.buffer, *ctx.engine.journal, name, size);
  }
  IdentifyResult r;
  if (crc != 0) {
    r = identify_crc(ctx.table, CrcFrom::kDirectory, crc, size);
  } else if (bytes_crc && size == read_size) {
    r = identify_crc(ctx.table, CrcFrom::kBytes, *bytes_crc, size);
  } else {
    r = identify_bytes(ctx.table, ctx.buffer.data(), size);
  }
  switch (r.check) {
    case ImageCheck::kImage:
      break;
    case ImageCheck::kOutOfWindow:
      return;  // said above: a directory's CRC comes with the size checked there
    case ImageCheck::kNotImageSize:
      core::log_message(ctx.log, "NOT in %s Format --> %s\n", core::kDisplayName, core::shown_name(name).c_str());
      return;
    case ImageCheck::kNoBytes:
      return;  // no buffer, no bytes: the reader has already told the user
  }
  ++ctx.found.identified;
  const char* digest = "";
  // A thread that read the bytes checked them for the same row, unless a
  // join made them another image. Otherwise the bytes are in the image
  // buffer wherever a row needs a digest: the walk and the archive handler
  // see to it.
  const bool verdict = bytes_crc && size == read_size &&
                       (checked == DigestCheck::kMatches || checked == DigestCheck::kDiffers);
  if (r.id.known() && (verdict ? checked == DigestCheck::kDiffers
                               : !digest_matches(ctx.table, r.id.row, ctx.buffer.data(), r.id.size, &digest))) {
    if (verdict) digest = digest_name(ctx.table, r.id.row);
    // A CRC-32 is forged with four chosen bytes: such a file is not the
    // image, and nothing renames or counts it.
    core::log_message(ctx.log, "%s has the CRC of %s but not its %s\n", core::shown_name(name).c_str(),
                      core::shown_name(ctx.table.name(r.id.row)).c_str(), digest);
    r.id.row = -1;
  }

  if (opts.counts_copies() || opts.mode.move_to_temp) {
    (void)renaming::rename_identified(ctx.engine, opts, ctx.info, ctx.table, r.id, name, source);
  }
  if (!opts.mode.scan) return;
  if (opts.walking.scan_new && !opts.walking.deep && r.id.known()) return;
  found_append_listing(ctx.log, &ctx.found, r.id.crc, name);
}

}  // namespace

void take_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                const core::ImageSource& source) {
  found_take(ctx, crc, size, name, source, nullptr, DigestCheck::kUnchecked);
}

void take_read_image(const WalkContext& ctx, uint32_t crc, uint32_t size, const char* name,
                     const core::ImageSource& source, uint32_t bytes_crc, DigestCheck digest) {
  found_take(ctx, crc, size, name, source, &bytes_crc, digest);
}

void close_scan_listing(FoundImages* found) { (void)core::output_close(&found->listing); }

}  // namespace scan
