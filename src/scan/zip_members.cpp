// The image inside a ZIP archive. A first pass counts the images and looks
// for a program file (in list and scan runs it also identifies every image);
// rename and move runs then take the one image in a second pass. A known CRC
// in the directory saves unpacking the member at all.
#include "scan/zip_members.h"

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/system_tag.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "core/archive_context.h"
#include "core/ext_match.h"
#include "scan/identify.h"

namespace scan {
namespace {

const char* zipm_extension_list() {
  const std::string& list = config::info_config().extension_list;
  return list.empty() ? core::kDefaultExtensions : list.c_str();
}

bool zipm_in_window(uint32_t size) { return size >= kMinImageSize && size <= kMaxImageSize; }

bool zipm_known(uint32_t crc) { return database::find_known_crc(crc) >= 0; }

void zipm_log_no_image(const char* name) {
  core::log_message("NO %s %s found in %s\n", core::kDisplayName, core::kItemWord, name);
}

void zipm_close(archive::ZipArchive** zip) {
  archive::zip_close(*zip);
  *zip = nullptr;
}

// Rename and move runs: the first member whose name the extension list takes.
void zipm_second_pass(const char* name, const char* ext_list) {
  archive::ZipArchive* zip = archive::zip_open(name);
  bool found = false;
  while (zip) {
    const archive::ZipEntry* e = archive::zip_next_entry(zip);
    if (!e) break;
    if (!core::matches_ext_list(ext_list, e->name.c_str())) continue;
    found = true;
    core::set_from_archive(true);
    if (zipm_known(e->crc)) {
      const uint32_t crc = e->crc;
      const uint32_t size = e->uncompressed_size;
      zipm_close(&zip);
      identify_image(crc, size, name);
      core::set_from_archive(false);
    } else {
      identify_zip_member(&zip, *e, name, true);
    }
    break;
  }
  zipm_close(&zip);
  if (!found) zipm_log_no_image(name);
}

}  // namespace

void handle_zip_archive(const char* name) {
  const core::RunOptions& opts = core::run_options();
  const char* ext_list = zipm_extension_list();
  core::set_archive_extension(".zip");
  int image_count = 0;
  bool has_exe = false;

  archive::ZipArchive* zip = archive::zip_open(name);
  if (!zip) {
    core::log_message("%s is not a ZIP file\n", name);
    return;
  }
  while (const archive::ZipEntry* e = archive::zip_next_entry(zip)) {
    // Folders and empty files carry no image.
    if (e->name.empty() || e->crc == 0) continue;
    const char* member = e->name.c_str();
    if (!opts.move_to_temp && core::matches_ext_list(".exe", member)) has_exe = true;
    if (!core::matches_ext_list(ext_list, member)) continue;
    if (opts.list) {
      if (zipm_known(e->crc)) {
        identify_image(e->crc, e->uncompressed_size, name);
      } else {
        identify_zip_member(&zip, *e, name, false);
      }
    }
    if (opts.scan) identify_zip_member(&zip, *e, name, false);
    ++image_count;
  }
  const bool damaged = zip->damaged;
  zipm_close(&zip);

  if (!opts.move_to_temp && (image_count > 1 || has_exe)) {
    report_refused_archive(image_count, name, has_exe);
    return;
  }
  if (opts.list || opts.scan) return;
  // A directory cut short by a damaged record may hide a second image or a
  // program file, so the counts above cannot clear the archive for a rename.
  // The reader has already said why.
  if (damaged) return;
  zipm_second_pass(name, ext_list);
}

void identify_zip_member(archive::ZipArchive** zip, const archive::ZipEntry& entry,
                         const char* name, bool close_first) {
  const uint32_t crc = entry.crc;
  const uint32_t size = entry.uncompressed_size;
  const uint32_t pass_crc = core::run_options().scan ? 0 : crc;
  // A size no image can have is never unpacked, whatever the directory
  // claims: the identifier turns it down by its size alone.
  if (!zipm_in_window(size)) {
    if (close_first) zipm_close(zip);
    core::set_from_archive(true);
    identify_image(pass_crc, size, name);
    core::set_from_archive(false);
    return;
  }
  core::ensure_image_buffer(size);
  uint8_t* buffer = core::image_buffer();
  core::set_from_archive(true);
  if (!buffer || archive::zip_read_member(*zip, entry, buffer) != archive::kZipOk) {
    core::log_message("Error reading %s ... skipping\n", name);
    core::set_from_archive(false);
    return;
  }
  if (close_first) zipm_close(zip);
  identify_image(pass_crc, size, name);
  core::set_from_archive(false);
}

void report_refused_archive(int image_count, const char* name, bool has_exe) {
  const core::RunOptions& opts = core::run_options();
  if (opts.list || opts.scan) return;
  if (has_exe) {
    if (image_count == 0) return;
    core::log_message("Please don't rename emulator distros ... skipping %s\n", name);
  }
  if (image_count > 1) core::log_message("Multiple ROMS found in %s ... skipping\n", name);
}

}  // namespace scan
