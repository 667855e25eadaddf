#include "database/reports.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/folder_path.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "config/info_config.h"
#include "config/name_patterns.h"
#include "database/fixdat.h"
#include "database/have_state.h"
#include "database/known_roms.h"

namespace database {
namespace {

// A missing image is left out of the count when its pattern row says so.
bool report_is_excluded(const KnownTable& table, const config::InfoConfig& cfg, int row) {
  int k = match_name_pattern(table, cfg, row);
  if (k < 0) return false;
  const auto& patterns = cfg.patterns;
  return static_cast<size_t>(k) < patterns.size() && !patterns[static_cast<size_t>(k)].count_missing;
}

std::string report_miss_heading(int missing, int known, const char* extra) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "You are missing %d of %d known %s %s (%s)%s\n\n", missing, known,
                core::kDisplayName, core::kItemWord, core::kVersionText, extra);
  return buf;
}

std::string report_have_heading(int had, int known) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "You have %d of %d known %s %s (%s)\n\n", had, known,
                core::kDisplayName, core::kItemWord, core::kVersionText);
  return buf;
}

std::string report_copies_line(const char* name, int copies) {
  return std::string(name) + " [" + std::to_string(copies) + " copies]\n";
}

// The heading goes into the file behind one blank, so that the have list
// reader passes over it.
void report_put_heading(core::OutputFile* f, const std::string& heading) {
  core::output_put(f, " ");
  core::output_put(f, heading);
}

std::string report_dupes_name(char which) { return std::string(core::dupes_name()) + which; }

// Today as the fixdat's header gives it (UTC, so every system writes the
// same day at the same moment).
std::string report_today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::gmtime(&now);
  if (!t) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
  return buf;
}

// The list's file name without its folder: what the fixdat says it is
// missing from.
std::string report_list_name(const std::string& path) { return std::string(core::last_name(path)); }

// The fixdat of the rows the miss report lists, for other tools and people
// to fill the gaps with; rewritten whole or not at all, like the report.
void report_write_fixdat(core::MessageLog& log, const KnownTable& table, const std::vector<int>& missing) {
  std::vector<DatRow> rows;
  rows.reserve(missing.size());
  for (int row : missing) rows.push_back(*table.list_row(row));
  std::string text;
  write_fixdat(report_list_name(table.list_file()), report_today(), rows, &text);
  core::OutputFile f;
  if (!core::output_open_rewrite(log, core::fixdat_name().c_str(), &f)) return;
  core::output_put(&f, text);
  (void)core::output_close(&f);
}

}  // namespace

void write_miss_report(core::MessageLog& log, const KnownTable& table, const config::InfoConfig& cfg) {
  int excluded = 0;
  int missing = 0;
  for (int row = 0; row < table.size(); ++row) {
    if (table.row(row).have_count != 0) continue;
    if (report_is_excluded(table, cfg, row)) {
      ++excluded;
    } else {
      ++missing;
    }
  }
  char extra[32] = "";
  if (excluded > 0) std::snprintf(extra, sizeof extra, " (%d excluded)", excluded);

  core::OutputFile f;
  const bool open = core::output_open_rewrite(log, core::miss_name(), &f);
  std::string heading = report_miss_heading(missing, table.size() - excluded, extra);
  core::log_text(log, heading);
  if (!open) return;
  report_put_heading(&f, heading);
  std::vector<int> listed;
  for (int row = 0; row < table.size(); ++row) {
    if (table.row(row).have_count != 0 || report_is_excluded(table, cfg, row)) continue;
    core::output_put(&f, table.name(row) + "\n");
    listed.push_back(row);
  }
  // The fixdat goes with a report that was written, and says the same.
  if (core::output_close(&f) && table.is_list()) report_write_fixdat(log, table, listed);
}

void write_have_report(core::MessageLog& log, const KnownTable& table, const core::Settings& settings) {
  int had = 0;
  for (int row = 0; row < table.size(); ++row) {
    if (table.row(row).have_count != 0) ++had;
  }
  if (had == 0) return;  // CoCoHave.txt and TrovCoCo.db stay as they were

  core::OutputFile have;
  // The new have-state file is only started once the have report is open,
  // and only put in place once the report is complete.
  if (!core::output_open_rewrite(log, core::have_name(), &have)) return;
  const bool nodb = settings.reports.nodb;
  HaveStateWriter state;
  bool state_open = !nodb && have_state_begin(log, &state);

  std::string heading = report_have_heading(had, table.size());
  core::log_text(log, heading);
  report_put_heading(&have, heading);
  if (nodb) core::log_message(log, "NODB specified, %s was not updated\n", core::have_state_name(log.files()).c_str());

  core::OutputFile dupes_all;
  bool dupes_all_tried = false;  // a rewrite is whole or not at all: one try
  core::OutputFile dupes_session;
  int dupe_total = 0;
  for (int row = 0; row < table.size(); ++row) {
    const KnownRom& rom = table.row(row);
    if (rom.have_count == 0) continue;
    const char* name = rom.name.c_str();
    core::output_put(&have, std::string(name) + "\n");
    if (state_open) have_state_add(&state, rom.crc);
    if (rom.have_count > 1) {
      ++dupe_total;
      if (!dupes_all_tried) {
        dupes_all_tried = true;
        (void)core::output_open_rewrite(log, report_dupes_name('G').c_str(), &dupes_all);
      }
      core::output_put(&dupes_all, report_copies_line(name, rom.have_count));
    }
    if (rom.session_count > 1) {
      if (!dupes_session.file && !dupes_session.imagined) {
        core::log_text(log, "Multiple copies of the following were found (this session):\n");
        (void)core::output_open_append(log, report_dupes_name('L').c_str(), &dupes_session);
      }
      std::string line = report_copies_line(name, rom.session_count);
      core::log_text(log, line);
      core::output_put(&dupes_session, line);
    }
  }

  bool have_complete = core::output_close(&have);
  if (state_open) {
    // A have state that claims what no have report shows would mislead the
    // next run: the old one stays, and the user hears why.
    if (!have_complete) {
      core::report_write_failure(log, state.out.path, std::string("not updated, since ") + core::have_name() + ".txt" +
                                                     " could not be written");
    }
    (void)have_state_finish(&state, have_complete);
  }
  (void)core::output_close(&dupes_all);
  (void)core::output_close(&dupes_session);
  if (dupe_total > 0) {
    core::log_message(log, "%d duplicates in total were found (previous + this session)\n", dupe_total);
  }
}

}  // namespace database
