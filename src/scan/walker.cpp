// The folder walk and the dispatch of each file by its extension.
//
// Each folder is made the current directory while it is walked, so every
// later step (reading, renaming, moving) opens files by their bare names. The
// listing of a folder is taken whole and sorted before any entry is handled,
// so a file that the rename engine moves or parks during the walk is never
// met twice, and a listing that fails midway still has its entries handled
// once each. Links to folders are never reported as folders, so the walk
// cannot loop.
#include "scan/walker.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/run_state.h"
#include "core/system_tag.h"
#include "config/info_config.h"
#include "platform/platform.h"
#include "core/ext_match.h"
#include "rename/move_leftovers.h"
#include "scan/archive_members.h"
#include "scan/identify.h"

namespace scan {
namespace {

const char* walk_extension_list() {
  const std::string& list = config::info_config().extension_list;
  return list.empty() ? core::kDefaultExtensions : list.c_str();
}

bool walk_enters_folders() {
  const core::RunOptions& o = core::run_options();
  return o.list_dirs || o.scan_dirs || o.move_to_temp;
}

bool walk_marker_present(const std::string& name) {
  std::FILE* f = platform::open_file(name, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// One line for a folder that cannot be entered or listed; its files are
// passed over.
void walk_cannot_open(const std::string& folder, int code) {
  core::log_message("Cannot open folder %s: %s\n", core::shown_name(folder).c_str(),
                    platform::error_text(code).c_str());
}

// Walks the files and sub-folders of `folder`; `shown` names it in a message
// as the "Scanning" line did.
void walk_listing(const char* folder, const std::string& shown);

// Walks one sub-folder of `folder`. False when the folder we came from could
// not be made current again: the caller must stop, since every later name
// would be looked up in the wrong place.
[[nodiscard]] bool walk_enter(const char* folder, const std::string& name) {
  std::string here;
  // Without a way back the sub-folder is not entered at all.
  if (platform::get_current_dir(&here) != platform::kOk) return true;
  std::string sub = folder;
  sub += platform::kSep;
  sub += name;
  std::string line = "Scanning ";
  line += core::shown_name(sub);
  line += platform::kSep;
  line += '*';
  line += walk_extension_list();
  line += '\n';
  core::log_text(line);

  if (int rc = platform::set_current_dir(sub)) {
    walk_cannot_open(sub, rc);
  } else if (!has_noscan_marker()) {
    walk_listing(".", sub);
  } else {
    core::log_text("Skipping " + core::shown_name(sub) + " (noscan file found)\n");
  }
  return platform::set_current_dir(here) == platform::kOk;
}

void walk_listing(const char* folder, const std::string& shown) {
  std::vector<platform::DirEntry> entries;
  // A listing that fails, at the start or midway, ends this folder's walk
  // after the entries it delivered.
  if (int rc = platform::list_folder(folder, &entries)) walk_cannot_open(shown, rc);
  const bool second_pass = core::run_state().second_pass;
  for (const platform::DirEntry& e : entries) {
    if (e.is_dir) {
      if (e.name == "." || e.name == ".." || e.hidden || !walk_enters_folders()) continue;
      if (!walk_enter(folder, e.name)) break;
      continue;
    }
    // What a stopped move across file systems left is no image; it goes.
    if (renaming::drop_if_move_leftover(e.name)) continue;
    if (second_pass && e.name.find("{Trov}") == std::string::npos) continue;
    dispatch_file(e.name.c_str(), e.size);
  }
}

}  // namespace

int walk_folder(const char* folder) {
  walk_listing(folder, folder);
  return 0;
}

bool has_noscan_marker() {
  const std::string family = std::string("_noscan.") + core::kFamilyWord;
  return walk_marker_present(family) || walk_marker_present(family + core::kSystemTag);
}

int dispatch_file(const char* name, uint64_t size) {
  if (core::matches_ext_list(".zip", name)) {
    handle_zip_archive(name);
  } else if (core::matches_ext_list(".rar", name)) {
    handle_rar_archive(name);
  } else if (core::matches_ext_list(".gz", name)) {
    handle_gz_archive(name);
  } else {
    read_plain_file(name, size);
  }
  return 1;
}

void read_plain_file(const char* name, uint64_t size) {
  if (!core::matches_ext_list(walk_extension_list(), name)) return;
  if (size < kMinImageSize || size > kMaxImageSize) {
    // No image has this size, so the file is not read: the user hears what
    // reading it would have told, without the buffer growing to hold it.
    std::FILE* f = platform::open_file(name, "rb");
    if (!f) {
      core::log_message("Cannot open %s\n", core::shown_name(name).c_str());
      return;
    }
    std::fclose(f);
    core::log_message("Unrecognized image size in %s\n", core::shown_name(name).c_str());
    return;
  }
  const uint32_t want = static_cast<uint32_t>(size);
  core::ensure_image_buffer(want);
  uint8_t* buf = core::image_buffer();
  if (!buf) return;  // "Oops. No memory!" has been shown; the file is skipped
  uint32_t got = 0;
  if (platform::read_file(name, buf, want, &got) != platform::kOk) {
    core::log_message("Cannot open %s\n", core::shown_name(name).c_str());
    return;
  }
  // A file that shrank since the listing is identified at its listed size;
  // the missing tail reads as zeros, never as the previous file's bytes.
  if (got < want) std::memset(buf + got, 0, want - got);
  identify_image(0, want, name, core::kPlainFile);
}

}  // namespace scan
