// Audit reports over the known names and the info configuration: Joliet
// name lengths, names no pattern catches, parenthesis and bracket groups,
// and how many names each pattern catches. Nothing on disk is touched.
#include "config/audits.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/message_log.h"
#include "app/options.h"
#include "config/audits_internal.h"
#include "config/info_config.h"
#include "config/name_patterns.h"
#include "database/known_roms.h"

namespace config {
namespace {

constexpr size_t kJolietMax = 60;  // longest name a Joliet CD keeps

void audit_joliet_lengths() {
  app::log_message("Joliet CD filename length errors:\n");
  bool any = false;
  for (int row = 0; row < database::kKnownRomCount; ++row) {
    const char* name = database::known_rom_name(row);
    size_t len = std::strlen(name);
    if (len > kJolietMax) {
      app::log_message("[%03zu] %s\n", len, name);
      any = true;
    }
  }
  app::log_message(any ? "\n" : "No errors found\n");
}

void audit_unmatched_listings() {
  app::log_message("Unmatched listings in TrovInfo.cfg\n");
  // Tries the file again when it could not be opened at start.
  read_info_config();
  const std::vector<PatternEntry>& rows = info_config().patterns;
  if (rows.empty() || rows[0].pattern.empty()) {
    app::log_message("TrovInfo.cfg not found or no entries for %s\n",
                     app::run_options().config_section.c_str());
    return;
  }
  bool any = false;
  for (int row = 0; row < database::kKnownRomCount; ++row) {
    if (match_name_pattern(row) < 0) {
      app::log_message("%s\n", database::known_rom_name(row));
      any = true;
    }
  }
  app::log_message(any ? "\n" : "[None found]\n");
}

void audit_groups(char open, char close) {
  for (int row = 0; row < database::kKnownRomCount; ++row) {
    audit_name_groups(database::known_rom_name(row), open, close);
  }
}

}  // namespace

void audit_name_groups(const char* name, char open, char close) {
  const bool quiet = app::run_options().quiet;
  std::string groups;
  int depth = 0;
  for (const char* p = name; *p; ++p) {
    if (*p == open) ++depth;
    if (depth != 0) groups.push_back(*p);
    if (*p == close) {
      --depth;
      groups.push_back('\n');
    }
  }
  // Under quiet the groups are not even handed over, so the message log
  // holds only the unmatched lines.
  if (!quiet) app::log_text(groups);
  if (depth != 0) app::log_message("unmatched %c%c %s\n", open, close, name);
}

void report_pattern_matches() {
  app::log_message("\n");
  app::log_message(" Matches  Pattern\n");
  app::log_message("\n");
  std::vector<int> counts(static_cast<size_t>(kMaxPatterns), 0);
  int unmatched = 0;
  for (int row = 0; row < database::kKnownRomCount; ++row) {
    int k = match_name_pattern(row);
    if (k < 0) {
      ++unmatched;
    } else {
      ++counts[static_cast<size_t>(k)];
    }
  }
  // Rows below an empty pattern are listed too; the matcher never reaches
  // them, so they show 0.
  const std::vector<PatternEntry>& rows = info_config().patterns;
  for (size_t k = 0; k < rows.size() && k < counts.size(); ++k) {
    if (rows[k].pattern.empty()) continue;
    app::log_message("%5d     ", counts[k]);
    app::log_text(rows[k].pattern);
    app::log_text("\n");
  }
  if (unmatched != 0) {
    app::log_message("\n");
    app::log_message("%d Unmatched Entries (use audit2 to list)\n", unmatched);
  }
}

void run_audits() {
  const app::RunOptions& o = app::run_options();
  if (o.audit1) audit_joliet_lengths();
  if (o.audit2) audit_unmatched_listings();
  if (o.audit3) audit_groups('(', ')');
  if (o.audit4) audit_groups('[', ']');
  if (o.audit5) report_pattern_matches();
}

}  // namespace config
