#include "app/program_dir.h"

#include <cstdio>
#include <vector>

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

// The per-user state folder, ending in a separator; "" when there is none.
std::string state_dir() {
  std::string base;
  if (!platform::get_user_state_dir(&base).ok() || base.empty()) return "";
  return with_sep(with_sep(base) + core::kProgramName);
}

// The state folder, made when missing; "" when there is none or it cannot be
// written either.
std::string usable_state_dir() {
  const std::string dir = state_dir();
  if (dir.empty()) return "";
  make_dir_levels(dir.substr(0, dir.size() - 1));
  if (!platform::check_dir_writable(dir).ok()) return "";
  return dir;
}

std::vector<std::string> config_dirs_after(const std::string& program_dir) {
  std::vector<std::string> bases;
  platform::get_config_dirs(&bases);
  std::vector<std::string> dirs;
  for (const std::string& base : bases) {
    if (base.empty()) continue;
    const std::string dir = with_sep(with_sep(base) + core::kProgramName);
    if (dir != program_dir) dirs.push_back(dir);
  }
  return dirs;
}

}  // namespace

std::string program_dir_of(const std::string& exe_path) {
  const size_t cut = exe_path.find_last_of(platform::kSep);
  if (cut == std::string::npos) return "";
  return exe_path.substr(0, cut + 1);
}

std::string choose_program_dir(const std::string& exe_dir, bool installed) {
  if (installed) {
    // Never beside an installed binary, not even for root: a package's
    // folders are the package manager's, and a removal would leave the
    // state behind. A state folder that cannot be made still takes the
    // writes, which then fail and say so.
    const std::string state = usable_state_dir();
    if (!state.empty()) return state;
    const std::string unmade = state_dir();
    return unmade.empty() ? exe_dir : unmade;
  }
  if (platform::check_dir_writable(exe_dir).ok()) return exe_dir;
  const std::string state = usable_state_dir();
  if (state.empty()) return exe_dir;
  // On standard error, like the banner: a MESS export's standard output
  // stays the CRC list alone.
  std::fprintf(stderr, "%s cannot be written: using %s\n", exe_dir.c_str(), state.c_str());
  return state;
}

void find_program_dir(core::RunPlaces* places) {
  std::string path;
  std::string dir;
  bool installed = false;
  if (platform::get_program_path(&path).ok()) {
    dir = program_dir_of(path);
    installed = platform::is_installed_path(path);
  }
  // Without a usable path the program folder is the current one.
  if (dir.empty()) {
    if (!platform::get_current_dir(&dir).ok()) dir = ".";
    dir = with_sep(dir);
  }
  dir = choose_program_dir(dir, installed);
  places->program_dir = dir;
  places->config_dirs = config_dirs_after(dir);
}

}  // namespace app
