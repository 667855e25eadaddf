// Turns an identified image into a file with its canonical name: into the
// rename folder, in place, moved under its own name, or only counted. No
// existing file is ever replaced.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config/info_config.h"
#include "core/image_source.h"
#include "core/options.h"
#include "database/known_roms.h"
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
  bool temp_ready = false;      // ... and is there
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

// 1 when the image is known (or in the temporary-folder mode), 0 otherwise.
// A member of an archive renames the archive, under its extension. The
// table counts every copy handled.
int rename_identified(RenameEngine& engine, const core::Settings& settings, const config::InfoConfig& cfg,
                      database::KnownTable& table, const database::Identification& id, const char* file_name, const core::ImageSource& source);

// 1 when the folder exists afterwards; else "Error creating dir" and 0.
int make_folder(journal::Journal& journal, const std::string& path);
// Moves `source` to `target`, trying numbered variants while it is taken.
void move_to_free_name(RenameEngine& engine, const std::string& target, const char* source);
// The next numbered variant of `path` (X.rom -> X.ro0 ... X.r99); false when
// they are used up.
[[nodiscard]] bool next_free_name(core::MessageLog& log, std::string* path);
void move_to_temp_folder(RenameEngine& engine, const char* file_name);
// The temporary folder of the temporary-folder mode, ending in a separator.
std::string temp_folder();

}  // namespace renaming
