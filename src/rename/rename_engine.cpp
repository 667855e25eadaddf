// The rename and move engine. Every move goes through platform::move_file
// (by way of the journal, which records it for undo), which never replaces an
// existing target; the engine never deletes, never
// copies, and never tests a name before moving onto it, so whatever happens a
// file that was there before the run is still there afterwards, exactly once.
// A move that fails leaves the file where it was.
#include "rename/rename_engine.h"

#include <cctype>
#include <string>

#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "config/info_config.h"
#include "config/name_patterns.h"
#include "database/known_roms.h"
#include "journal/journal.h"
#include "platform/platform.h"
#include "rename/changes_log.h"
#include "rename/dest_folders.h"
#include "rename/move_leftovers.h"
#include "rename/name_forms.h"
#include "rename/rename_internal.h"

namespace renaming {
namespace {

// Names tried in the temporary folder: 0 to 9 leading underscores.
constexpr int kTempTries = 10;

// A move of the engine's, recorded in the run's journal.
int engine_move(RenameEngine& engine, const char* from, const std::string& to) {
  return move_with_cleanup(*engine.journal, &engine.leftovers, from, to);
}

// The two answers that mean "this name is not ours to take".
bool engine_taken(int rc) { return rc == platform::kErrAlreadyExists || rc == platform::kErrAccessDenied; }

std::string engine_in_current(const std::string& name) { return std::string(".") + platform::kSep + name; }

std::string engine_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The target path of a known image by mode, folder pattern and extension.
std::string engine_target(const core::Settings& o, const config::InfoConfig& cfg, const database::KnownTable& table, int row, const char* file_name,
                          const core::ImageSource& source) {
  std::string target = o.mode.inplace ? std::string(".") : std::string(core::ren_name());
  target += platform::kSep;
  if (o.mode.move) return target + file_name;

  const config::PatternEntry* pattern = nullptr;
  if (o.mode.dirs && cfg.loaded) {
    int k = database::match_name_pattern(table, cfg, row);
    if (k >= 0 && static_cast<size_t>(k) < cfg.patterns.size()) pattern = &cfg.patterns[k];
  }
  if (pattern) target += pattern->folder;
  std::string name = table.name(row);
  apply_name_forms(o.names, &name);
  target += name;
  if (source.from_archive()) {
    target += source.archive_extension;
  } else if (pattern && !pattern->extension.empty()) {
    target += '.';
    target += pattern->extension;
  } else {
    target += engine_lower(file_extension(file_name));
  }
  return target;
}

// A copy whose name is taken goes to the duplicates folder under the table
// name and its own extension, numbered while taken. False when the folder
// cannot be made.
bool engine_to_dupes(RenameEngine& engine, const core::Settings& settings, const database::KnownTable& table, int row, const char* file_name,
                     const std::string& target) {
  core::log_message(engine.log(), "File %s already exists (Original: %s)\n", core::shown_name(target).c_str(),
                    core::shown_name(file_name).c_str());
  if (!engine.dupes_made) {
    if (!make_folder(*engine.journal, core::dupes_name())) return false;
    engine.dupes_made = true;
  }
  std::string dupe = std::string(core::dupes_name()) + platform::kSep;
  if (settings.mode.move) {
    dupe += file_name;
  } else {
    dupe += table.name(row);
    dupe += file_extension(file_name);
  }
  move_to_free_name(engine, dupe, file_name);
  return true;
}

// Moves a known image to its place. False only when the duplicates folder is
// needed and cannot be made.
bool engine_place(RenameEngine& engine, const core::Settings& settings, const config::InfoConfig& cfg, const database::KnownTable& table, int row, const char* file_name,
                  const core::ImageSource& source) {
  const std::string target = engine_target(settings, cfg, table, row, file_name, source);
  // A file that already bears its in-place name stays; moving it onto itself
  // would only park it and bring it back in the second pass.
  if (target == engine_in_current(file_name)) return true;
  // A ".." level in a configured folder would lead out of the collection;
  // such a folder is never made, so the file stays as for a missing folder.
  if (!path_stays_below(target)) return true;

  // In place, a taken name means parking, which the second pass undoes: only
  // the other modes may skip a move onto a name they already know is taken.
  const bool remember = !settings.mode.inplace;
  int rc = remember && engine.taken_targets.count(target) ? platform::kErrAlreadyExists
                                                             : engine_move(engine, file_name, target);
  if (remember && (rc == platform::kOk || engine_taken(rc))) engine.taken_targets.insert(target);
  if (rc == platform::kOk) return true;
  if (rc == platform::kErrAlreadyExists && settings.mode.inplace && !engine.second_pass) {
    // Park under the marker; the second pass tries the name again once the
    // file that holds it has been renamed.
    std::string park = engine_in_current(core::kParkMarker + target.substr(target.find(platform::kSep) + 1));
    engine.second_pass_needed = true;
    if (park == engine_in_current(file_name)) return true;  // already parked under that name
    rc = engine_move(engine, file_name, park);
    if (rc != platform::kOk && !engine_taken(rc)) engine.log().mark_failure();
    if (!engine_taken(rc)) return true;
  } else if (!engine_taken(rc)) {
    // Any other failure: the file stays where it is, unreported but for
    // the exit status.
    engine.log().mark_failure();
    return true;
  }
  return engine_to_dupes(engine, settings, table, row, file_name, target);
}

}  // namespace

int make_folder(journal::Journal& journal, const std::string& path) {
  int rc = journal::make_dir(journal, path);
  if (rc == platform::kOk) return 1;
  if (rc == journal::kErrNotRecorded) return 0;  // the journal has said why, once
  if (rc == platform::kErrAlreadyExists) {
    // Taken by a folder is fine; taken by a file is not a folder to move into.
    platform::DirEntry e;
    if (platform::stat_path(path, &e).ok() && e.is_dir) return 1;
  }
  core::log_message(*journal.log, "Error creating dir: '%s'\n", core::shown_name(path).c_str());
  journal.log->mark_failure();
  return 0;
}

bool next_free_name(core::MessageLog& log, std::string* path) {
  const size_t n = path->size();
  if (n < 2) return false;
  const char c1 = (*path)[n - 1];
  const char c2 = (*path)[n - 2];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (c1 == '9' && c2 == '9') {
    core::log_message(log, "Out of temp filenames!\n");
    return false;
  }
  char d2 = digit(c2) ? c2 : '0';
  char d1 = '0';
  if (digit(c1)) {
    d1 = static_cast<char>(c1 + 1);
    if (d1 > '9') {
      d1 = '0';
      ++d2;
    }
  }
  // A numbered name never reaches into the folder part of the path.
  if (c1 == platform::kSep || (d2 != '0' && c2 == platform::kSep)) {
    core::log_message(log, "Out of temp filenames!\n");
    return false;
  }
  (*path)[n - 1] = d1;
  if (d2 != '0') (*path)[n - 2] = d2;
  return true;
}

void move_to_free_name(RenameEngine& engine, const std::string& target, const char* source) {
  // The numbered names are tried in a fixed order; this run starts after the
  // last one it found taken for this base instead of at the base again.
  std::string name = target;
  auto known = engine.last_numbered.find(target);
  if (known != engine.last_numbered.end()) {
    name = known->second;
    if (!next_free_name(engine.log(), &name)) {
      engine.log().mark_failure();
      return;
    }
  }
  int rc = engine_move(engine, source, name);
  while (engine_taken(rc)) {
    engine.last_numbered[target] = name;
    if (!next_free_name(engine.log(), &name)) {
      engine.log().mark_failure();
      return;
    }
    rc = engine_move(engine, source, name);
  }
  if (rc == platform::kOk) {
    engine.last_numbered[target] = name;
  } else {
    engine.log().mark_failure();
  }
}

std::string temp_folder() {
  std::string home;
  if (!platform::get_home_dir(&home).ok() || home.empty()) return "";
  if (home.back() != platform::kSep) home += platform::kSep;
  return home + "temp" + platform::kSep;
}

void move_to_temp_folder(RenameEngine& engine, const char* file_name) {
  const std::string folder = temp_folder();
  if (folder.empty()) {
    // Without a home folder the target would be relative to the walk.
    core::log_message(engine.log(), "No home folder for the temporary folder; %s stays\n", core::shown_name(file_name).c_str());
    engine.log().mark_failure();
    return;
  }
  // Made by the first image; when it cannot be, make_folder has said so
  // once and every image stays where it is.
  if (!engine.temp_tried) {
    engine.temp_tried = true;
    engine.temp_ready = make_folder(*engine.journal, folder.substr(0, folder.size() - 1)) != 0;
  }
  if (!engine.temp_ready) return;
  for (int k = 0; k < kTempTries; ++k) {
    std::string target = folder + std::string(static_cast<size_t>(k), '_') + file_name;
    core::log_message(engine.log(), "Moving [%s] to [%s]\n", core::shown_name(file_name).c_str(), core::shown_name(target).c_str());
    if (engine_move(engine, file_name, target) == platform::kOk) return;
  }
  engine.log().mark_failure();
}

int rename_identified(RenameEngine& engine, const core::Settings& o, const config::InfoConfig& cfg,
                      database::KnownTable& table, const database::Identification& id, const char* file_name, const core::ImageSource& source) {
  const int row = id.row;
  if (o.mode.move_to_temp) {
    move_to_temp_folder(engine, file_name);
    return 1;
  }
  if (row < 0) return 0;

  // The counts say what the collection holds, not what moved: an image that
  // stays because a folder cannot be made is still had.
  const bool count = !engine.second_pass;
  if (!engine.rename_started) {
    engine.rename_started = true;
    if (!o.mode.list) {
      if (!o.mode.inplace && !make_folder(*engine.journal, core::ren_name())) {
        if (count) table.count_copy(row);
        return 0;
      }
      if (!o.mode.move && o.mode.dirs && cfg.loaded) (void)create_destination_folders(*engine.journal, o.logging, cfg);
    }
  }

  log_change(engine.log(), o, file_name, table.name(row).c_str());
  const bool placed = o.mode.list || engine_place(engine, o, cfg, table, row, file_name, source);
  if (count) table.count_copy(row);
  return placed ? 1 : 0;
}

}  // namespace renaming
