// Turns an identified image into a file with its canonical name: into the
// rename folder, in place, moved under its own name, or only counted. No
// existing file is ever replaced.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config/info_config.h"
#include "core/image_source.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "platform/status.h"
#include "rename/move_leftovers.h"

namespace renaming {

// What one run's engine has made and learnt; the run owns it and hands it
// to every call.
struct RenameEngine {
  explicit RenameEngine(journal::Journal* run_journal) : journal(run_journal) {}

  journal::Journal* journal;    // the run's, which records every move and folder
  core::MessageLog& log() const { return *journal->log; }  // the journal's, the run's one
  bool rename_started = false;  // folders are made once, by the first known image
  bool temp_tried = false;      // the temporary folder is made once, by the first image
  platform::Status temp_folder;  // ... and whether it is there
  bool dupes_made = false;      // the duplicates folder exists: made once per run
  // In place, a file whose name is taken is parked for a second walk over
  // the parked names, which the driver makes when one was parked.
  bool second_pass_needed = false;
  bool second_pass = false;  // this walk is that second one
  // What this run has learnt about names, so no move is tried twice onto a
  // name already known to be taken. Only ever names taken, never names free:
  // every move is still a no-replace move, so a name taken meanwhile by
  // another process costs one failed move and moves the counter on.
  std::unordered_set<std::string> taken_targets;               // canonical targets
  std::unordered_map<std::string, std::string> last_numbered;  // base -> last name taken
  MoveLeftovers leftovers;
};

// An image that is not in the known table: nothing is done with it.
constexpr int kErrUnknownImage = 20101;
// No home folder, so no temporary folder to move into.
constexpr int kErrNoTempFolder = 20102;

// Success when the image is known (or in the temporary-folder mode);
// kErrUnknownImage, or why a folder it needs cannot be made. A member of an
// archive renames the archive, under its extension. The table counts every
// copy handled.
[[nodiscard]] platform::Status rename_identified(RenameEngine& engine, const core::Settings& settings, const config::InfoConfig& cfg,
                      database::KnownTable& table, const database::Identification& id, std::string_view file_name, const core::ImageSource& source);

// Success when the folder exists afterwards; else "Error creating dir" and
// why it does not.
[[nodiscard]] platform::Status make_folder(journal::Journal& journal, const std::string& path);
// Moves `source` to `target`, trying numbered variants while it is taken;
// the last move's result (a failure is counted for the exit status).
[[nodiscard]] platform::Status move_to_free_name(RenameEngine& engine, const std::string& target, std::string_view source);
// The next numbered variant of `path` (X.rom -> X.ro0 ... X.r99); false when
// they are used up.
[[nodiscard]] bool next_free_name(core::MessageLog& log, std::string* path);
// Moves the file into the temporary folder under the first free name of
// up to ten leading underscores; the last move's result, or why the folder
// is not there (a failure is counted for the exit status).
[[nodiscard]] platform::Status move_to_temp_folder(RenameEngine& engine, std::string_view file_name);
// The temporary folder of the temporary-folder mode, ending in a separator.
std::string temp_folder();

}  // namespace renaming
