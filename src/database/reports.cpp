#include "database/reports.h"

#include <cstdio>
#include <string>

#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "config/info_config.h"
#include "config/name_patterns.h"
#include "database/have_state.h"
#include "database/known_roms.h"

namespace database {
namespace {

// A missing image is left out of the count when its pattern row says so.
bool report_is_excluded(int row) {
  int k = database::match_name_pattern(row);
  if (k < 0) return false;
  const auto& patterns = config::info_config().patterns;
  return static_cast<size_t>(k) < patterns.size() && !patterns[static_cast<size_t>(k)].count_missing;
}

std::string report_miss_heading(int missing, int known, const char* extra) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "You are missing %d of %d known %s %s (%s)%s\n\n", missing, known,
                core::kDisplayName, core::kItemWord, core::kVersionText, extra);
  return buf;
}

std::string report_have_heading(int had) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "You have %d of %d known %s %s (%s)\n\n", had, kKnownRomCount,
                core::kDisplayName, core::kItemWord, core::kVersionText);
  return buf;
}

std::string report_copies_line(const char* name, int copies) {
  return std::string(name) + " [" + std::to_string(copies) + " copies]\n";
}

// The heading goes into the file behind one blank, so that the have list
// reader passes over it.
void report_put_heading(std::FILE* f, const std::string& heading) {
  std::fputc(' ', f);
  std::fputs(heading.c_str(), f);
}

void report_put_line(std::FILE* f, const std::string& line) { std::fputs(line.c_str(), f); }

std::string report_dupes_name(char which) { return std::string(core::dupes_name()) + which; }

// Closes a report; false when anything written to it was lost.
bool report_close(std::FILE* f) {
  if (!f) return false;
  bool ok = !std::ferror(f);
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

void write_miss_report() {
  int excluded = 0;
  int missing = 0;
  for (int row = 0; row < kKnownRomCount; ++row) {
    if (known_rom(row).have_count != 0) continue;
    if (report_is_excluded(row)) {
      ++excluded;
    } else {
      ++missing;
    }
  }
  char extra[32] = "";
  if (excluded > 0) std::snprintf(extra, sizeof extra, " (%d excluded)", excluded);

  std::FILE* f = core::open_output_file(core::miss_name(), "w");
  std::string heading = report_miss_heading(missing, kKnownRomCount - excluded, extra);
  core::log_text(heading);
  if (!f) return;
  report_put_heading(f, heading);
  for (int row = 0; row < kKnownRomCount; ++row) {
    if (known_rom(row).have_count != 0 || report_is_excluded(row)) continue;
    report_put_line(f, std::string(known_rom_name(row)) + "\n");
  }
  (void)report_close(f);
}

void write_have_report() {
  int had = 0;
  for (int row = 0; row < kKnownRomCount; ++row) {
    if (known_rom(row).have_count != 0) ++had;
  }
  if (had == 0) return;  // CoCoHave.txt and TrovCoCo.db stay as they were

  std::FILE* have = core::open_output_file(core::have_name(), "w");
  // The new have-state file is only started once the have report is open,
  // and only put in place once the report is complete.
  if (!have) return;
  const bool nodb = core::run_options().nodb;
  HaveStateWriter state;
  bool state_open = !nodb && have_state_begin(&state);

  std::string heading = report_have_heading(had);
  core::log_text(heading);
  report_put_heading(have, heading);
  if (nodb) core::log_message("NODB specified, %s was not updated\n", core::kHaveStateName);

  std::FILE* dupes_all = nullptr;
  std::FILE* dupes_session = nullptr;
  int dupe_total = 0;
  for (int row = 0; row < kKnownRomCount; ++row) {
    const KnownRom& rom = known_rom(row);
    if (rom.have_count == 0) continue;
    const char* name = known_rom_name(row);
    report_put_line(have, std::string(name) + "\n");
    if (state_open) have_state_add(&state, rom.crc);
    if (rom.have_count > 1) {
      ++dupe_total;
      if (!dupes_all) dupes_all = core::open_output_file(report_dupes_name('G').c_str(), "w");
      if (dupes_all) report_put_line(dupes_all, report_copies_line(name, rom.have_count));
    }
    if (rom.session_count > 1) {
      if (!dupes_session) {
        core::log_text("Multiple copies of the following were found (this session):\n");
        dupes_session = core::open_output_file(report_dupes_name('L').c_str(), "a");
      }
      std::string line = report_copies_line(name, rom.session_count);
      core::log_text(line);
      if (dupes_session) report_put_line(dupes_session, line);
    }
  }

  bool have_complete = report_close(have);
  if (state_open) (void)have_state_finish(&state, have_complete);
  if (dupes_all) (void)report_close(dupes_all);
  if (dupes_session) (void)report_close(dupes_session);
  if (dupe_total > 0) {
    core::log_message("%d duplicates in total were found (previous + this session)\n", dupe_total);
  }
}

}  // namespace database
