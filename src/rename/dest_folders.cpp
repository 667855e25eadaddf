// The pattern folders below the rename folder (dirs option): every distinct
// folder text of the configuration is created, level by level, when the first
// known image of a run is handled. The "Creating" lines go two to a line.
#include "rename/dest_folders.h"

#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "config/info_config.h"
#include "journal/journal.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "rename/rename_internal.h"

namespace renaming {
namespace {

bool dest_seen_before(const std::vector<config::PatternEntry>& rows, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    if (rows[i].folder == rows[k].folder) return true;
  }
  return false;
}

// Creates CoCoRen/<level> for the folder text up to each of its separators.
platform::Status dest_make_levels(journal::Journal& journal, const std::string& folder) {
  const std::string base = std::string(core::ren_name()) + platform::kSep;
  for (size_t at = folder.find(platform::kSep); at != std::string::npos;
       at = folder.find(platform::kSep, at + 1)) {
    std::string level = base + folder.substr(0, at);
    // A ".." level would put the user's files outside the collection.
    if (!path_stays_below(level)) {
      core::log_message(*journal.log, "Error creating dir: '%s'\n", core::shown_name(level).c_str());
      journal.log->mark_failure();
      return platform::Status::from_code(platform::kErrOutside);
    }
    const platform::Status made = make_folder(journal, level);
    if (!made.ok()) return made;
  }
  return platform::Status();
}

}  // namespace

platform::Status create_destination_folders(journal::Journal& journal, const core::Settings::Logging& logging,
                               const config::InfoConfig& cfg) {
  const platform::Status base = make_folder(journal, core::ren_name());
  if (!base.ok()) return base;
  const std::vector<config::PatternEntry>& rows = cfg.patterns;
  const bool quiet = logging.quiet;
  bool line_open = false;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (rows[k].folder.empty() || dest_seen_before(rows, k)) continue;
    if (!quiet && journal::previewing(journal)) {
      // A preview's lines for the folders of each follow it, so each
      // "Creating" has a line of its own.
      core::log_message(*journal.log, "Creating %s\n", rows[k].folder.c_str());
    } else if (!quiet) {
      core::log_message(*journal.log, "Creating %-25s  %s", rows[k].folder.c_str(), line_open ? "\n" : "");
      line_open = !line_open;
    }
    const platform::Status made = dest_make_levels(journal, rows[k].folder);
    if (!made.ok()) return made;
  }
  if (line_open) core::log_text(*journal.log, "\n");
  return platform::Status();
}

}  // namespace renaming
