// The image inside a RAR archive. A first pass over the listing counts the
// images and looks for a program file (in list and scan runs it also
// identifies every image); rename and move runs then take the one image in a
// second pass. In list and rename runs a CRC from the listing that is already
// known saves unpacking the member; otherwise the member is extracted and its
// CRC computed from the bytes.
#include "scan/rar_members.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "archive/rar_reader.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "core/archive_context.h"
#include "core/ext_match.h"
#include "scan/identify.h"
#include "scan/zip_members.h"

namespace scan {
namespace {

const char* rarm_extension_list() {
  const std::string& list = config::info_config().extension_list;
  return list.empty() ? core::kDefaultExtensions : list.c_str();
}

bool rarm_known(uint32_t crc) { return database::find_known_crc(crc) >= 0; }

bool rarm_in_window(uint32_t size) { return size >= kMinImageSize && size <= kMaxImageSize; }

// Rename and move runs: the first member whose name the extension list takes.
void rarm_second_pass(const archive::RarEntry* list, const char* name, const char* ext_list) {
  for (const archive::RarEntry* e = list; e; e = e->next) {
    if (!core::matches_ext_list(ext_list, e->name)) continue;
    if (rarm_known(e->file_crc)) {
      core::set_from_archive(true);
      identify_image(e->file_crc, e->unp_size, name);
      core::set_from_archive(false);
    } else {
      identify_rar_member(e->name, e->unp_size, name);
    }
    return;
  }
  if (!core::run_options().quiet) {
    core::log_message("NO %s %s found in %s\n", core::kDisplayName, core::kItemWord, name);
  }
}

}  // namespace

void handle_rar_archive(const char* name) {
  const core::RunOptions& opts = core::run_options();
  const char* ext_list = rarm_extension_list();
  core::set_archive_extension(".rar");
  int image_count = 0;
  bool has_exe = false;

  archive::RarEntry* list = nullptr;
  if (archive::rar_list_entries(&list, name) == 0) {
    core::log_message("%s is not a RAR file\n", name);
    return;
  }
  for (const archive::RarEntry* e = list; e; e = e->next) {
    // Folders and empty files carry no image.
    if (e->unp_size == 0 || e->file_crc == 0) continue;
    if (!opts.move_to_temp && core::matches_ext_list(".exe", e->name)) has_exe = true;
    if (!core::matches_ext_list(ext_list, e->name)) continue;
    if (opts.list) {
      if (rarm_known(e->file_crc)) {
        identify_image(e->file_crc, e->unp_size, name);
      } else {
        identify_rar_member(e->name, e->unp_size, name);
      }
    }
    if (opts.scan) identify_rar_member(e->name, e->unp_size, name);
    ++image_count;
  }

  if (!opts.move_to_temp && (image_count > 1 || has_exe)) {
    report_refused_archive(image_count, name, has_exe);
  } else if (!opts.list && !opts.scan) {
    rarm_second_pass(list, name, ext_list);
  }
  archive::rar_free_entries(list);
}

void identify_rar_member(const char* member_name, uint32_t listed_size, const char* name) {
  archive::clear_rar_unsupported_version();
  // A size no image can have is never extracted (a hostile listing could ask
  // for gigabytes): the identifier turns it down by its size alone.
  if (!rarm_in_window(listed_size)) {
    core::set_from_archive(true);
    identify_image(0, listed_size, name);
    core::set_from_archive(false);
    return;
  }
  uint8_t* bytes = nullptr;
  uint32_t got = 0;
  // The limit covers a different member of the same name coming first.
  if (!archive::rar_extract_member(name, member_name, &bytes, &got, kMaxImageSize)) {
    core::log_message("Error reading %s ... skipping\n", name);
    if (archive::rar_unsupported_version()) {
      core::log_message("Cannot process RAR3 format for %s\n", member_name);
    }
    core::set_from_archive(false);
    archive::clear_rar_unsupported_version();
    return;
  }
  if (got != listed_size) log_rar_error("unrar: error unpacking", name);

  core::ensure_image_buffer(listed_size);
  uint8_t* buffer = core::image_buffer();
  if (!buffer) {  // the buffer's own message has been given
    std::free(bytes);
    archive::clear_rar_unsupported_version();
    return;
  }
  // Only the delivered bytes are copied: the member found by name may be
  // another one than the listed entry, and its block is only as large as
  // its own size. What it did not deliver reads as zeros.
  uint32_t copy = got < listed_size ? got : listed_size;
  std::memcpy(buffer, bytes, copy);
  std::memset(buffer + copy, 0, listed_size - copy);
  std::free(bytes);

  core::set_from_archive(true);
  identify_image(0, listed_size, name);
  core::set_from_archive(false);
  archive::clear_rar_unsupported_version();
}

void log_rar_error(const char* message, const char* name) {
  std::FILE* log = core::open_output_file("Trov_RAR", "a");
  if (!log) return;
  std::fprintf(log, "%s %s\n", message, name);
  core::log_message("%s %s\n", message, name);
  std::fclose(log);
}

}  // namespace scan
