#include "core/output_files.h"

#include <cstring>
#include <set>

#include "core/message_log.h"
#include "core/run_state.h"
#include "platform/platform.h"

namespace core {
namespace {

struct OutputState {
  std::set<std::string> told;  // files whose failure has been told this run
};
OutputState g_out;

std::string with_txt(const char* name) {
  std::string n = name;
  if (n.find(".txt") == std::string::npos) n += ".txt";
  return n;
}

std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;  // before the start folder is known: the current folder
  if (dir.back() == platform::kSep) return dir + name;
  return dir + platform::kSep + name;
}

bool is_db_name(const char* name) { return std::strstr(name, ".db") != nullptr; }

std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of(platform::kSep);
  if (cut == std::string::npos) return ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// Opens `name` where it belongs, or under the home folder with the notice;
// `suffix` is added to the path opened (a rewrite's temporary name) but not
// to the one shown. `*path` is the file as shown; `*error` the first reason.
std::FILE* output_open_at(const char* name, const char* mode, const char* suffix, std::string* path,
                          int* error) {
  *path = output_file_path(name);
  std::FILE* f = platform::open_file(*path + suffix, mode, error);
  if (f || is_db_name(name)) return f;
  std::string home;
  if (platform::get_home_dir(&home) != platform::kOk) return nullptr;
  std::string fallback = in_folder(home, with_txt(name));
  int ignored = platform::kOk;
  f = platform::open_file(fallback + suffix, mode, &ignored);
  if (!f) return nullptr;
  *path = fallback;
  log_message("Using default log: %s\n", shown_name(fallback).c_str());
  return f;
}

void output_fail(OutputFile* out, int code) {
  out->failed = true;
  report_write_failure(out->path, code);
}

}  // namespace

std::string output_file_path(const char* name) {
  if (is_db_name(name)) return run_state().program_dir + name;
  return in_folder(run_state().start_dir, with_txt(name));
}

std::FILE* open_output_file(const char* name, const char* mode) {
  std::string path;
  int error = platform::kOk;
  return output_open_at(name, mode, "", &path, &error);
}

bool output_open_append(const char* name, OutputFile* out) {
  *out = OutputFile{};
  int error = platform::kOk;
  out->file = output_open_at(name, "a", "", &out->path, &error);
  if (!out->file) output_fail(out, error);
  return out->file != nullptr;
}

bool output_open_rewrite(const char* name, OutputFile* out) {
  *out = OutputFile{};
  int error = platform::kOk;
  // Binary, so the file has the same bytes on every platform.
  out->file = output_open_at(name, "wb", kRewriteSuffix, &out->path, &error);
  if (!out->file) {
    output_fail(out, error);
    return false;
  }
  out->temp_path = out->path + kRewriteSuffix;
  return true;
}

void output_put(OutputFile* out, std::string_view bytes) {
  if (!out->file || out->failed) return;
  if (int rc = platform::write_stream(out->file, bytes.data(), bytes.size())) output_fail(out, rc);
}

bool output_close(OutputFile* out) {
  if (!out->file) return false;
  const bool rewrite = !out->temp_path.empty();
  int rc = platform::close_stream(out->file, rewrite);
  out->file = nullptr;
  if (rc != platform::kOk && !out->failed) output_fail(out, rc);
  if (!rewrite) return !out->failed;
  if (!out->failed) {
    rc = platform::replace_file(out->temp_path, out->path);
    if (rc != platform::kOk) output_fail(out, rc);
  }
  if (out->failed) {
    (void)platform::remove_file(out->temp_path);
    return false;
  }
  // The have state is what later runs build on: its new name must survive a
  // crash too, which takes a sync of the folder that holds it.
  if (is_db_name(out->path.c_str())) {
    rc = platform::sync_folder(folder_of(out->path));
    if (rc != platform::kOk) output_fail(out, rc);
  }
  return !out->failed;
}

void output_discard(OutputFile* out) {
  if (!out->file) return;
  (void)platform::close_stream(out->file, false);
  out->file = nullptr;
  if (!out->temp_path.empty()) (void)platform::remove_file(out->temp_path);
}

void report_write_failure(const std::string& path, int code) {
  report_write_failure(path, platform::error_text(code));
}

void report_write_failure(const std::string& path, const std::string& reason) {
  // Marked first: telling it may write to the very file that failed.
  mark_run_failure();
  if (!g_out.told.insert(path).second) return;
  const std::string line = "Error writing " + shown_name(path) + ": " + reason + "\n";
  log_text(line);
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void reset_output_files() { g_out = OutputState{}; }

const char* scan_listing_name() { return "CoCoScan"; }
const char* dupes_name() { return "CoCoDupes"; }
const char* ren_name() { return "CoCoRen"; }
const char* have_name() { return "CoCoHave"; }
const char* miss_name() { return "CoCoMiss"; }
const char* log_name() { return "CoCoLog"; }
const char* msgs_name() { return "CoCoMsgs"; }

}  // namespace core
