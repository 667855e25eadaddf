#include "core/output_files.h"

#include <cstring>

#include "core/message_log.h"
#include "core/run_state.h"
#include "platform/platform.h"

namespace core {
namespace {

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

}  // namespace

std::string output_file_path(const char* name) {
  if (is_db_name(name)) return run_state().program_dir + name;
  return in_folder(run_state().start_dir, with_txt(name));
}

std::FILE* open_output_file(const char* name, const char* mode) {
  if (is_db_name(name)) return platform::open_file(output_file_path(name), mode);
  if (std::FILE* f = platform::open_file(output_file_path(name), mode)) return f;
  std::string home;
  if (platform::get_home_dir(&home) != platform::kOk) return nullptr;
  std::string fallback = in_folder(home, with_txt(name));
  std::FILE* f = platform::open_file(fallback, mode);
  if (f) log_message("Using default log: %s\n", fallback.c_str());
  return f;
}

const char* scan_listing_name() { return "CoCoScan"; }
const char* dupes_name() { return "CoCoDupes"; }
const char* ren_name() { return "CoCoRen"; }
const char* have_name() { return "CoCoHave"; }
const char* miss_name() { return "CoCoMiss"; }
const char* log_name() { return "CoCoLog"; }
const char* msgs_name() { return "CoCoMsgs"; }

void close_output_file(std::FILE** file) {
  if (*file) std::fclose(*file);
  *file = nullptr;
}

}  // namespace core
