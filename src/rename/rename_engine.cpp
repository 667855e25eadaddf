// The rename and move engine. Every move goes through platform::move_file
// (by way of the journal, which records it for undo), which never replaces an
// existing target; the engine never deletes, never
// copies, and never tests a name before moving onto it, so whatever happens a
// file that was there before the run is still there afterwards, exactly once.
// A move that fails leaves the file where it was.
#include "rename/rename_engine.h"

#include <cctype>
#include <string>

#include "core/ext_match.h"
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
platform::Status engine_move(RenameEngine& engine, const std::string& from, const std::string& to) {
  return move_with_cleanup(*engine.journal, &engine.leftovers, from, to);
}

// The two answers that mean "this name is not ours to take".
bool engine_taken(platform::Status rc) { return rc.is(platform::kErrAlreadyExists) || rc.is(platform::kErrAccessDenied); }

std::string engine_in_current(const std::string& name) { return std::string(".") + platform::kSep + name; }

std::string engine_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The target path of a known image by mode, folder pattern and extension.
std::string engine_target(const core::Settings& o, const config::InfoConfig& cfg, const database::KnownTable& table, int row, const std::string& file_name,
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
    target += engine_lower(std::string(core::name_extension(file_name)));
  }
  return target;
}

// A copy whose name is taken goes to the duplicates folder under the table
// name and its own extension, numbered while taken. A failure only when the
// folder cannot be made.
platform::Status engine_to_dupes(RenameEngine& engine, const core::Settings& settings, const database::KnownTable& table, int row, const std::string& file_name,
                     const std::string& target) {
  core::log_message(engine.log(), "File %s already exists (Original: %s)\n", core::shown_name(target).c_str(),
                    core::shown_name(file_name).c_str());
  if (!engine.dupes_made) {
    const platform::Status made = make_folder(*engine.journal, core::dupes_name());
    if (!made.ok()) return made;
    engine.dupes_made = true;
  }
  std::string dupe = std::string(core::dupes_name()) + platform::kSep;
  if (settings.mode.move) {
    dupe += file_name;
  } else {
    dupe += table.name(row);
    dupe += core::name_extension(file_name);
  }
  // A move that fails there is counted for the exit status; the file stays.
  move_to_free_name(engine, dupe, file_name).ignore();
  return platform::Status();
}

// Moves a known image to its place. A failure only when the duplicates
// folder is needed and cannot be made.
platform::Status engine_place(RenameEngine& engine, const core::Settings& settings, const config::InfoConfig& cfg, const database::KnownTable& table, int row, const std::string& file_name,
                  const core::ImageSource& source) {
  const std::string target = engine_target(settings, cfg, table, row, file_name, source);
  // A file that already bears its in-place name stays; moving it onto itself
  // would only park it and bring it back in the second pass.
  if (target == engine_in_current(file_name)) return platform::Status();
  // A ".." level in a configured folder would lead out of the collection;
  // such a folder is never made, so the file stays as for a missing folder.
  if (!path_stays_below(target)) return platform::Status();

  // In place, a taken name means parking, which the second pass undoes: only
  // the other modes may skip a move onto a name they already know is taken.
  const bool remember = !settings.mode.inplace;
  platform::Status rc = remember && engine.taken_targets.count(target)
                            ? platform::Status::from_code(platform::kErrAlreadyExists)
                            : engine_move(engine, file_name, target);
  if (remember && (rc.ok() || engine_taken(rc))) engine.taken_targets.insert(target);
  if (rc.ok()) return rc;
  if (rc.is(platform::kErrAlreadyExists) && settings.mode.inplace && !engine.second_pass) {
    // Park under the marker; the second pass tries the name again once the
    // file that holds it has been renamed.
    std::string park = engine_in_current(core::kParkMarker + target.substr(target.find(platform::kSep) + 1));
    engine.second_pass_needed = true;
    if (park == engine_in_current(file_name)) return platform::Status();  // already parked under that name
    rc = engine_move(engine, file_name, park);
    if (!rc.ok() && !engine_taken(rc)) engine.log().mark_failure();
    if (!engine_taken(rc)) return platform::Status();
  } else if (!engine_taken(rc)) {
    // Any other failure: the file stays where it is, unreported but for
    // the exit status.
    engine.log().mark_failure();
    return platform::Status();
  }
  return engine_to_dupes(engine, settings, table, row, file_name, target);
}

}  // namespace

platform::Status make_folder(journal::Journal& journal, const std::string& path) {
  const platform::Status rc = journal::make_dir(journal, path);
  if (rc.ok()) return rc;
  if (rc.is(journal::kErrNotRecorded)) return rc;  // the journal has said why, once
  if (rc.is(platform::kErrAlreadyExists)) {
    // Taken by a folder is fine; taken by a file is not a folder to move into.
    platform::DirEntry e;
    if (platform::stat_path(path, &e).ok() && e.is_dir) return platform::Status();
  }
  core::log_message(*journal.log, "Error creating dir: '%s'\n", core::shown_name(path).c_str());
  journal.log->mark_failure();
  return rc;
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

platform::Status move_to_free_name(RenameEngine& engine, const std::string& target, std::string_view source_name) {
  const std::string source(source_name);
  // The numbered names are tried in a fixed order; this run starts after the
  // last one it found taken for this base instead of at the base again.
  std::string name = target;
  auto known = engine.last_numbered.find(target);
  if (known != engine.last_numbered.end()) {
    name = known->second;
    if (!next_free_name(engine.log(), &name)) {
      engine.log().mark_failure();
      return platform::Status::from_code(platform::kErrAlreadyExists);  // every numbered name is taken
    }
  }
  platform::Status rc = engine_move(engine, source, name);
  while (engine_taken(rc)) {
    engine.last_numbered[target] = name;
    if (!next_free_name(engine.log(), &name)) {
      engine.log().mark_failure();
      return rc;
    }
    rc = engine_move(engine, source, name);
  }
  if (rc.ok()) {
    engine.last_numbered[target] = name;
  } else {
    engine.log().mark_failure();
  }
  return rc;
}

std::string temp_folder() {
  std::string home;
  if (!platform::get_home_dir(&home).ok() || home.empty()) return "";
  if (home.back() != platform::kSep) home += platform::kSep;
  return home + "temp" + platform::kSep;
}

platform::Status move_to_temp_folder(RenameEngine& engine, std::string_view name) {
  const std::string file_name(name);
  const std::string folder = temp_folder();
  if (folder.empty()) {
    // Without a home folder the target would be relative to the walk.
    core::log_message(engine.log(), "No home folder for the temporary folder; %s stays\n", core::shown_name(file_name).c_str());
    engine.log().mark_failure();
    return platform::Status::from_code(kErrNoTempFolder);
  }
  // Made by the first image; when it cannot be, make_folder has said so
  // once and every image stays where it is.
  if (!engine.temp_tried) {
    engine.temp_tried = true;
    engine.temp_folder = make_folder(*engine.journal, folder.substr(0, folder.size() - 1));
  }
  if (!engine.temp_folder.ok()) return engine.temp_folder;
  platform::Status rc;
  for (int k = 0; k < kTempTries; ++k) {
    std::string target = folder + std::string(static_cast<size_t>(k), '_') + file_name;
    core::log_message(engine.log(), "Moving [%s] to [%s]\n", core::shown_name(file_name).c_str(), core::shown_name(target).c_str());
    rc = engine_move(engine, file_name, target);
    if (rc.ok()) return rc;
  }
  engine.log().mark_failure();
  return rc;
}

platform::Status rename_identified(RenameEngine& engine, const core::Settings& o, const config::InfoConfig& cfg,
                      database::KnownTable& table, const database::Identification& id, std::string_view name, const core::ImageSource& source) {
  const std::string file_name(name);
  const int row = id.row;
  if (o.mode.move_to_temp) {
    // Its failures are counted and said there; the image was handled.
    move_to_temp_folder(engine, file_name).ignore();
    return platform::Status();
  }
  if (row < 0) return platform::Status::from_code(kErrUnknownImage);

  // The counts say what the collection holds, not what moved: an image that
  // stays because a folder cannot be made is still had.
  const bool count = !engine.second_pass;
  if (!engine.rename_started) {
    engine.rename_started = true;
    if (!o.mode.list) {
      const platform::Status made = o.mode.inplace ? platform::Status() : make_folder(*engine.journal, core::ren_name());
      if (!made.ok()) {
        if (count) table.count_copy(row);
        return made;
      }
      // A pattern folder that cannot be made has said so; its images stay.
      if (!o.mode.move && o.mode.dirs && cfg.loaded) create_destination_folders(*engine.journal, o.logging, cfg).ignore();
    }
  }

  log_change(engine.log(), o, file_name, table.name(row));
  const platform::Status placed = o.mode.list ? platform::Status() : engine_place(engine, o, cfg, table, row, file_name, source);
  if (count) table.count_copy(row);
  return placed;
}

}  // namespace renaming
