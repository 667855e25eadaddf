#include "app/program_dir.h"

#include <cstdio>

#include "core/run_state.h"
#include "core/system_tag.h"
#include "platform/platform.h"

namespace app {
namespace {

std::string with_sep(const std::string& dir) {
  if (!dir.empty() && dir.back() == platform::kSep) return dir;
  return dir + platform::kSep;
}

// Makes `dir` and any missing folder above it. Errors on the way are left to
// the writability check that follows, which is what decides.
void make_dir_levels(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == platform::kSep) (void)platform::make_dir(dir.substr(0, i));
  }
}

// The per-user state folder, made when missing; "" when there is none or it
// cannot be written either.
std::string usable_state_dir() {
  std::string base;
  if (platform::get_user_state_dir(&base) != platform::kOk || base.empty()) return "";
  const std::string dir = with_sep(base) + core::kProgramName;
  make_dir_levels(dir);
  if (platform::check_dir_writable(dir) != platform::kOk) return "";
  return with_sep(dir);
}

}  // namespace

std::string program_dir_of(const std::string& exe_path) {
  const size_t cut = exe_path.find_last_of(platform::kSep);
  if (cut == std::string::npos) return "";
  return exe_path.substr(0, cut + 1);
}

void find_program_dir() {
  std::string path;
  std::string dir;
  if (platform::get_program_path(&path) == platform::kOk) dir = program_dir_of(path);
  // Without a usable path the program folder is the current one.
  if (dir.empty()) {
    if (platform::get_current_dir(&dir) != platform::kOk) dir = ".";
    dir = with_sep(dir);
  }
  if (platform::check_dir_writable(dir) != platform::kOk) {
    const std::string state = usable_state_dir();
    if (!state.empty()) {
      // On standard error, like the banner: a MESS export's standard output
      // stays the CRC list alone.
      std::fprintf(stderr, "%s cannot be written: using %s\n", dir.c_str(), state.c_str());
      dir = state;
    }
  }
  core::set_program_dir(dir);
}

}  // namespace app
