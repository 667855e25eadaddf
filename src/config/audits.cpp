// Audit reports over the known names and the info configuration: Joliet
// name lengths, names no pattern catches, parenthesis and bracket groups,
// and how many names each pattern catches. Nothing on disk is touched.
#include "config/audits.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "config/audits_internal.h"
#include "config/info_config.h"
#include "config/name_patterns.h"

namespace config {
namespace {

constexpr size_t kJolietMax = 60;  // longest name a Joliet CD keeps

void audit_joliet_lengths(core::MessageLog& log, const AuditNames& names) {
  core::log_message(log, "Joliet CD filename length errors:\n");
  bool any = false;
  for (const char* name : names) {
    size_t len = std::strlen(name);
    if (len > kJolietMax) {
      core::log_message(log, "[%03zu] %s\n", len, name);
      any = true;
    }
  }
  core::log_message(log, any ? "\n" : "No errors found\n");
}

void audit_unmatched_listings(core::MessageLog& log, const core::Settings& settings, InfoConfig* cfg, const AuditNames& names) {
  core::log_message(log, "Unmatched listings in TrovInfo.cfg\n");
  // Tries the file again when it could not be opened at start.
  read_info_config(log, cfg, settings.config_section);
  const std::vector<PatternEntry>& rows = cfg->patterns;
  if (rows.empty() || rows[0].pattern.empty()) {
    core::log_message(log, "TrovInfo.cfg not found or no entries for %s\n",
                     settings.config_section.c_str());
    return;
  }
  bool any = false;
  for (const char* name : names) {
    if (first_matching_pattern(*cfg, name) < 0) {
      core::log_message(log, "%s\n", name);
      any = true;
    }
  }
  core::log_message(log, any ? "\n" : "[None found]\n");
}

void audit_groups(core::MessageLog& log, const core::Settings::Logging& logging, const AuditNames& names, char open, char close) {
  for (const char* name : names) {
    audit_name_groups(log, logging, name, open, close);
  }
}

}  // namespace

void audit_name_groups(core::MessageLog& log, const core::Settings::Logging& logging, const char* name, char open, char close) {
  const bool quiet = logging.quiet;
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
  if (!quiet) core::log_text(log, groups);
  if (depth != 0) core::log_message(log, "unmatched %c%c %s\n", open, close, name);
}

void report_pattern_matches(core::MessageLog& log, const InfoConfig& cfg, const AuditNames& names) {
  core::log_message(log, "\n");
  core::log_message(log, " Matches  Pattern\n");
  core::log_message(log, "\n");
  std::vector<int> counts(static_cast<size_t>(kMaxPatterns), 0);
  int unmatched = 0;
  for (const char* name : names) {
    int k = first_matching_pattern(cfg, name);
    if (k < 0) {
      ++unmatched;
    } else {
      ++counts[static_cast<size_t>(k)];
    }
  }
  // Rows below an empty pattern are listed too; the matcher never reaches
  // them, so they show 0.
  const std::vector<PatternEntry>& rows = cfg.patterns;
  for (size_t k = 0; k < rows.size() && k < counts.size(); ++k) {
    if (rows[k].pattern.empty()) continue;
    core::log_message(log, "%5d     ", counts[k]);
    core::log_text(log, rows[k].pattern);
    core::log_text(log, "\n");
  }
  if (unmatched != 0) {
    core::log_message(log, "\n");
    core::log_message(log, "%d Unmatched Entries (use audit2 to list)\n", unmatched);
  }
}

void run_audits(core::MessageLog& log, const core::Settings& o, InfoConfig* cfg, const AuditNames& names) {
  if (o.audits.audit1) audit_joliet_lengths(log, names);
  if (o.audits.audit2) audit_unmatched_listings(log, o, cfg, names);
  if (o.audits.audit3) audit_groups(log, o.logging, names, '(', ')');
  if (o.audits.audit4) audit_groups(log, o.logging, names, '[', ']');
  if (o.audits.audit5) report_pattern_matches(log, *cfg, names);
}

}  // namespace config
