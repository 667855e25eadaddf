#include "core/output_files.h"

#include <cstring>
#include <vector>

#include "core/folder_path.h"
#include "core/message_log.h"
#include "core/system_tag.h"
#include "platform/platform.h"

namespace core {
namespace {

// The fixdat is a datafile, named as other tools expect one; every other
// report and log is text.
std::string with_txt(const char* name) {
  std::string n = name;
  const std::string dat = ".dat";
  const bool is_dat = n.size() > dat.size() && n.compare(n.size() - dat.size(), dat.size(), dat) == 0;
  if (!is_dat && n.find(".txt") == std::string::npos) n += ".txt";
  return n;
}

std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;  // before the start folder is known: the current folder
  if (dir.back() == platform::kSep) return dir + name;
  return dir + platform::kSep + name;
}

bool is_db_name(const char* name) { return std::strstr(name, ".db") != nullptr; }

// The files that the run rewrites: a temporary of theirs that a stopped run
// left (named by kRewriteSuffix) is the only thing ever removed here.
std::vector<std::string> rewritten_names(const OutputFiles& files) {
  return {have_name(), miss_name(), std::string(dupes_name()) + 'G', fixdat_name(), have_state_name(files)};
}

// Removes, once per run, the temporaries that a stopped rewrite left in
// `folder` of the outputs of one kind (the have state, or the reports); their
// paths are added to `removed`. What cannot be removed stays, and a rewrite
// that needs its name then says why it cannot be written.
void output_sweep_at(OutputFiles& files, const std::string& folder, bool db, std::vector<std::string>* removed) {
  if (!files.swept.insert(folder + (db ? "\n.db" : "\n.txt")).second) return;
  for (const std::string& name : rewritten_names(files)) {
    if (is_db_name(name.c_str()) != db) continue;
    const std::string temp = in_folder(folder, db ? name : with_txt(name.c_str())) + kRewriteSuffix;
    bool gone = false;
    if (platform::remove_leftover(temp, &gone).ok() && gone) removed->push_back(temp);
  }
}

// Told only once every sweep is done: telling may open the message log,
// which sweeps again (and then finds nothing left to do).
void output_tell_removed(MessageLog& log, const std::vector<std::string>& removed) {
  for (const std::string& path : removed) log_message(log, "Removed unfinished report %s\n", shown_name(path).c_str());
}

// Before `path`, a fallback folder's perhaps, is opened for writing.
void output_sweep(MessageLog& log, const std::string& path) {
  OutputFiles& files = log.files();
  std::vector<std::string> removed;
  output_sweep_at(files, parent_folder(output_file_path(files, have_name())), false, &removed);
  output_sweep_at(files, parent_folder(output_file_path(files, have_state_name(files).c_str())), true, &removed);
  output_sweep_at(files, parent_folder(path), is_db_name(path.c_str()), &removed);
  output_tell_removed(log, removed);
}

// Opens `name` where it belongs, or under the home folder with the notice;
// `suffix` is added to the path opened (a rewrite's temporary name) but not
// to the one shown. `*path` is the file as shown; `*error` the first reason.
// `open` opens one path, with the reason of a failure.
template <typename Open>
std::FILE* output_open_at(MessageLog& log, const char* name, const char* suffix, std::string* path,
                          platform::Status* error, Open open) {
  *path = output_file_path(log.files(), name);
  std::FILE* f = open(*path + suffix, error);
  if (f || is_db_name(name)) return f;
  std::string home;
  if (!platform::get_home_dir(&home).ok()) return nullptr;
  std::string fallback = in_folder(home, with_txt(name));
  platform::Status ignored;
  f = open(fallback + suffix, &ignored);
  if (!f) return nullptr;
  *path = fallback;
  log_message(log, "Using default log: %s\n", shown_name(fallback).c_str());
  return f;
}

void output_fail(OutputFile* out, platform::Status code) {
  out->failed = true;
  report_write_failure(*out->log, out->path, code);
}

// On both streams, like the failure it follows.
void output_tell(MessageLog& log, const std::string& line) {
  log.text(line);
  std::fflush(stdout);
  platform::status_line_yield(stderr, line);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// An append whose write failed may have left part of a record: the file is
// cut back to where this append began, so it ends in a whole one.
bool output_close_append(OutputFile* out) {
  platform::Status cut;
  const platform::Status rc = platform::close_append_stream(out->file, out->start_length, out->failed, &cut);
  out->file = nullptr;
  if (!rc.ok() && !out->failed) output_fail(out, rc);
  if (!out->failed) return true;
  MessageLog& log = *out->log;
  if (!log.files().cut_told.insert(out->path).second) return false;
  const std::string shown = shown_name(out->path);
  if (cut.ok()) {
    output_tell(log, "Cut " + shown + " back to its length before the failed write\n");
  } else {
    output_tell(log, "Could not cut " + shown + " back to its length before the failed write: " +
                platform::error_text(cut) + "\n");
  }
  return false;
}

// A preview writes no file: every output opens, takes its bytes and closes
// as if written, so the run says what it would, and nothing is kept.
bool output_imagine(MessageLog& log, const char* name, OutputFile* out) {
  if (!log.files().preview) return false;
  *out = OutputFile{};
  out->path = output_file_path(log.files(), name);
  out->log = &log;
  out->imagined = true;
  return true;
}

}  // namespace

void remove_stale_rewrites(MessageLog& log) {
  OutputFiles& files = log.files();
  if (files.preview) return;
  std::vector<std::string> removed;
  output_sweep_at(files, parent_folder(output_file_path(files, have_name())), false, &removed);
  output_sweep_at(files, parent_folder(output_file_path(files, have_state_name(files).c_str())), true, &removed);
  output_tell_removed(log, removed);
}

std::string output_file_path(const OutputFiles& files, const char* name) {
  if (is_db_name(name)) return files.places.program_dir + name;
  return in_folder(files.places.start_dir, with_txt(name));
}

std::FILE* open_output_file(MessageLog& log, const char* name, const char* mode) {
  std::string path;
  platform::Status error;
  return output_open_at(log, name, "", &path, &error,
                        [&](const std::string& p, platform::Status* e) { return platform::open_file(p, mode, e); });
}

bool output_open_append(MessageLog& log, const char* name, OutputFile* out) {
  if (output_imagine(log, name, out)) return true;
  *out = OutputFile{};
  out->log = &log;
  platform::Status error;
  out->file = output_open_at(log, name, "", &out->path, &error, [&](const std::string& p, platform::Status* e) {
    output_sweep(log, p);
    return platform::open_append_stream(p, &out->start_length, e);
  });
  if (!out->file) output_fail(out, error);
  return out->file != nullptr;
}

bool output_open_rewrite(MessageLog& log, const char* name, OutputFile* out) {
  if (output_imagine(log, name, out)) return true;
  *out = OutputFile{};
  out->log = &log;
  platform::Status error;
  // Binary, so the file has the same bytes on every platform; a new file of
  // our own ("x"), so whatever stands at the name (a link, say) is never
  // written through.
  out->file = output_open_at(log, name, kRewriteSuffix, &out->path, &error, [&](const std::string& p, platform::Status* e) {
    output_sweep(log, p);
    return platform::open_file(p, "wbx", e);
  });
  if (!out->file) {
    output_fail(out, error);
    return false;
  }
  out->temp_path = out->path + kRewriteSuffix;
  return true;
}

void output_put(OutputFile* out, std::string_view bytes) {
  if (!out->file || out->failed) return;
  const platform::Status rc = platform::write_stream(out->file, bytes.data(), bytes.size());
  if (!rc.ok()) output_fail(out, rc);
}

bool output_close(OutputFile* out) {
  if (out->imagined) return true;
  if (!out->file) return false;
  if (out->temp_path.empty()) return output_close_append(out);
  platform::Status rc = platform::close_stream(out->file, true);
  out->file = nullptr;
  if (!rc.ok() && !out->failed) output_fail(out, rc);
  if (!out->failed) {
    rc = platform::replace_file(out->temp_path, out->path);
    if (!rc.ok()) output_fail(out, rc);
  }
  if (out->failed) {
    (void)platform::remove_file(out->temp_path);
    return false;
  }
  // The have state is what later runs build on: its new name must survive a
  // crash too, which takes a sync of the folder that holds it.
  if (is_db_name(out->path.c_str())) {
    rc = platform::sync_folder(parent_folder(out->path));
    if (!rc.ok()) output_fail(out, rc);
  }
  return !out->failed;
}

void output_discard(OutputFile* out) {
  if (!out->file) return;
  (void)platform::close_stream(out->file, false);
  out->file = nullptr;
  if (!out->temp_path.empty()) (void)platform::remove_file(out->temp_path);
}

void report_write_failure(MessageLog& log, const std::string& path, platform::Status code) {
  report_write_failure(log, path, platform::error_text(code));
}

void report_write_failure(MessageLog& log, const std::string& path, const std::string& reason) {
  // Marked first: telling it may write to the very file that failed.
  log.mark_failure();
  if (!log.files().told.insert(path).second) return;
  output_tell(log, "Error writing " + shown_name(path) + ": " + reason + "\n");
}

const char* scan_listing_name() { return "CoCoScan"; }
const char* dupes_name() { return "CoCoDupes"; }
const char* ren_name() { return "CoCoRen"; }
const char* have_name() { return "CoCoHave"; }
const char* miss_name() { return "CoCoMiss"; }
const char* log_name() { return "CoCoLog"; }
const char* msgs_name() { return "CoCoMsgs"; }
std::string fixdat_name() { return std::string(miss_name()) + ".dat"; }

std::string have_state_name(const OutputFiles& files) {
  return files.state_name.empty() ? std::string(kHaveStateName) : files.state_name;
}

std::string list_state_name(const std::string& list_file) {
  std::string base(last_name(list_file));
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  constexpr size_t kMaxBase = 64;
  if (base.size() > kMaxBase) base.resize(kMaxBase);
  for (char& c : base) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) c = '_';
  }
  if (base.empty()) base = "_";
  return std::string(kProgramName) + "-" + base + ".db";
}

}  // namespace core
