// The two passes over an archive, for every format. The first pass counts
// the images and looks for a program file (in list and scan runs it also
// identifies every image); rename and move runs then take the one image in a
// second pass. A CRC from the archive's directory that is already known
// saves unpacking the member. The archive itself is never changed here; the
// rename engine renames or moves it whole.
#include "scan/archive_members.h"

#include <cstring>

#include "config/info_config.h"
#include "core/ext_match.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/system_tag.h"
#include "scan/walk_context.h"
#include "scan/found_image.h"
#include "scan/identify.h"

namespace scan {
namespace {

// Everything the formats do differently, in one place.
struct FormatRules {
  const char* extension;      // given to the archive when it is renamed
  const char* kind;           // "%s is not a <kind> file" when the reader finds none
  const char* error_log;      // where reader errors are written, if anywhere
  // The members are names to test: empty ones, programs and the extension
  // list. A GZ file is the one image, whatever its inner name.
  bool filters_members;
  // The directory gives every member's CRC, so a member without one is a
  // folder or an empty file. A 7z's CRCs do not reach us.
  bool lists_crc;
  bool skips_nameless;  // first pass: a member without a name is no image
  bool skips_sizeless;  // first pass: a member of 0 bytes is no image
  // The second pass passes over empty members too: 7-Zip stores every empty
  // file ahead of the others, so the first name in the archive is seldom the
  // first the user packed.
  bool rename_skips_sizeless;
  // Rename runs identify a known directory CRC without unpacking.
  bool rename_takes_known_crc;
  // An unpacked member is identified by its directory CRC (except in scan
  // runs) rather than by the CRC of its bytes.
  bool keeps_directory_crc;
  // The reader's error is printed before "Error reading ..." (ZIP explains
  // first); otherwise after it (RAR names the member it could not read).
  bool reader_error_first;
  // Damage that ended the directory walk refuses a rename: what it hides may
  // be a second image or a program. A RAR walk that ends early renames by
  // what it read.
  bool damage_refuses_rename;
  bool quiet_drops_no_image;  // "NO ... found" is left out in quiet runs
};

//   extension kind error log  filters crc  nameless sizeless 2nd-size known  dir-crc err-1st damage quiet
constexpr FormatRules kRules[] = {
    {".zip", "ZIP", "Trov_ZIP", true,  true,  true,  false,   false,   true,  true,  true,  true,  false},
    {".rar", "RAR", "Trov_RAR", true,  true,  false, true,    false,   true,  false, false, false, true},
    {".gz",  "GZ",  nullptr,    false, false, false, false,   false,   false, false, false, false, false},
    {".7z",  "7z",  nullptr,    true,  false, true,  true,    true,    false, false, true,  true,  false},
};

const FormatRules& am_rules(ArchiveFormat format) { return kRules[static_cast<int>(format)]; }

const char* am_extension_list(const WalkContext& ctx) { return config::effective_extensions(ctx.info); }

// A directory CRC stands for the member's bytes only where no digest must
// prove them.
bool am_known(const WalkContext& ctx, uint32_t crc) {
  return ctx.table.find_crc(crc) >= 0 && !ctx.table.crc_needs_digest(crc);
}

void am_log_unreadable(core::MessageLog& log, const char* name) {
  core::log_message(log, "Error reading %s ... skipping\n", core::shown_name(name).c_str());
  log.mark_failure();
}

// Folders and empty files carry no image.
bool am_may_hold_image(const FormatRules& rules, const ArchiveMember& m) {
  if (!rules.filters_members) return true;
  return !((rules.skips_nameless && m.name.empty()) || (rules.skips_sizeless && m.size == 0) ||
           (rules.lists_crc && m.crc == 0));
}

struct ArchiveRun {
  const WalkContext& ctx;
  const FormatRules& rules;
  MemberReader* reader;
  const char* name;
  core::ImageSource source;
};

// Unpacks one member into the image buffer (or takes what a reading thread
// unpacked, and its CRC) and identifies it. With `close_first` the archive
// is closed before that (the rename engine may move it). A size no image can
// have is never unpacked, whatever the directory claims: the identifier
// turns it down by its size alone.
void am_take_member(const ArchiveRun& run, const ArchiveMember& m, bool close_first) {
  const bool scan_run = run.ctx.settings.mode.scan;
  const uint32_t crc = run.rules.keeps_directory_crc && !scan_run ? m.crc : 0;
  if (!run_size_in_window(run.ctx.table, m.size)) {
    if (close_first) run.reader->close();
    take_image(run.ctx, crc, m.size, run.name, run.source);
    return;
  }
  run.ctx.buffer.ensure(run.ctx.log, m.size);
  uint8_t* buffer = run.ctx.buffer.data();
  uint32_t delivered = 0;
  if (!buffer) {  // the buffer's own message has been given
    am_log_unreadable(run.ctx.log, run.name);
    return;
  }
  bool ok = false;
  uint32_t bytes_crc = 0;
  // What was unpacked ahead left only its CRC; a digest needs the bytes.
  const bool ahead = !run.ctx.table.checks_digests() && run.reader->unpacked_ahead(&ok, &delivered, &bytes_crc);
  if (!ahead) ok = run.reader->extract(m, buffer, &delivered);
  if (!ok) {
    if (run.rules.reader_error_first) run.reader->report_error(run.ctx.log, run.name);
    am_log_unreadable(run.ctx.log, run.name);
    if (!run.rules.reader_error_first) run.reader->report_error(run.ctx.log, run.name);
    return;
  }
  // A short member is identified at its listed size all the same; the rest
  // reads as zeros rather than an earlier image's bytes.
  if (delivered != m.size) run.reader->report_error(run.ctx.log, run.name);
  if (delivered < m.size && !ahead) std::memset(buffer + delivered, 0, m.size - delivered);
  if (close_first) run.reader->close();
  if (ahead) {
    take_read_image(run.ctx, crc, m.size, run.name, run.source, bytes_crc);
  } else {
    take_image(run.ctx, crc, m.size, run.name, run.source);
  }
}

// Rename and move runs: the first member whose name the extension list takes.
void am_second_pass(const ArchiveRun& run, const char* ext_list) {
  ArchiveMember m;
  if (run.reader->restart()) {
    while (run.reader->next_member(&m)) {
      if (run.rules.filters_members && !core::matches_ext_list(ext_list, m.name.c_str())) continue;
      if (run.rules.rename_skips_sizeless && m.size == 0) continue;
      if (run.rules.rename_takes_known_crc && am_known(run.ctx, m.crc)) {
        run.reader->close();
        take_image(run.ctx, m.crc, m.size, run.name, run.source);
      } else {
        am_take_member(run, m, true);
      }
      run.reader->close();
      return;
    }
  }
  run.reader->report_error(run.ctx.log, run.name);
  run.reader->close();
  if (run.rules.quiet_drops_no_image && run.ctx.settings.logging.quiet) return;
  core::log_message(run.ctx.log, "NO %s %s found in %s\n", core::kDisplayName, core::kItemWord, core::shown_name(run.name).c_str());
}

}  // namespace

const char* archive_error_log(ArchiveFormat format) { return am_rules(format).error_log; }

bool first_pass_unpacks(const WalkContext& ctx, ArchiveFormat format, const ArchiveMember& m) {
  const core::Settings& opts = ctx.settings;
  const FormatRules& rules = am_rules(format);
  if (!am_may_hold_image(rules, m) || !run_size_in_window(ctx.table, m.size)) return false;
  if (rules.filters_members && !core::matches_ext_list(am_extension_list(ctx), m.name.c_str())) return false;
  return opts.mode.scan || (opts.mode.list && !am_known(ctx, m.crc));
}

void handle_archive_members(const WalkContext& ctx, ArchiveFormat format, MemberReader* reader,
                            const char* name) {
  const core::Settings& opts = ctx.settings;
  const FormatRules& rules = am_rules(format);
  const ArchiveRun run{ctx, rules, reader, name, core::ImageSource{rules.extension}};
  const char* ext_list = am_extension_list(ctx);

  const platform::Status opened = reader->open(name);
  if (!opened.ok()) {
    reader->report_error(ctx.log, name);
    if (opened.is(kErrNotThisKind)) core::log_message(ctx.log, "%s is not a %s file\n", core::shown_name(name).c_str(), rules.kind);
    if (opened.is(kErrUnreadable)) am_log_unreadable(ctx.log, name);
    return;
  }
  int image_count = 0;
  bool has_exe = false;
  ArchiveMember m;
  while (reader->next_member(&m)) {
    if (!am_may_hold_image(rules, m)) continue;
    if (rules.filters_members) {
      const char* member = m.name.c_str();
      if (!opts.mode.move_to_temp && core::matches_ext_list(".exe", member)) has_exe = true;
      if (!core::matches_ext_list(ext_list, member)) continue;
    }
    if (opts.mode.list) {
      if (am_known(ctx, m.crc)) {
        take_image(ctx, m.crc, m.size, name, run.source);
      } else {
        am_take_member(run, m, false);
      }
    }
    if (opts.mode.scan) am_take_member(run, m, false);
    ++image_count;
  }
  reader->report_error(ctx.log, name);  // the damage that ended the walk, if any
  const bool damaged = reader->damaged();

  if (!opts.mode.move_to_temp && (image_count > 1 || has_exe)) {
    report_refused_archive(ctx.log, opts, image_count, name, has_exe);
    return;
  }
  if (opts.mode.list || opts.mode.scan) return;
  if (damaged && rules.damage_refuses_rename) return;  // the reader has said why
  am_second_pass(run, ext_list);
}

void report_refused_archive(core::MessageLog& log, const core::Settings& opts, int image_count, const char* name, bool has_exe) {
  if (opts.mode.list || opts.mode.scan) return;
  if (has_exe) {
    if (image_count == 0) return;
    core::log_message(log, "Please don't rename emulator distros ... skipping %s\n", core::shown_name(name).c_str());
  }
  if (image_count > 1) core::log_message(log, "Multiple ROMS found in %s ... skipping\n", core::shown_name(name).c_str());
}

}  // namespace scan
