// The changes log: one line per identified image with the name the file had
// and the canonical name it is given, on the console and appended to
// CoCoLog.txt. The file is opened and closed for every line, so each line is
// on disk as soon as it is logged and repeated runs build one history.
#include "rename/changes_log.h"

#include <cstdio>
#include <string>

#include "core/ext_match.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "rename/name_forms.h"

namespace renaming {

void log_change(core::MessageLog& log, const core::Settings& o, std::string_view file_name, std::string_view known_name) {
  if (!o.logging.changes) return;
  std::string new_name(known_name);
  if (o.names.sep) apply_separator(o.names, &new_name);
  const std::string old_name(core::name_stem(file_name));
  if (!o.logging.changes_all && old_name == new_name) return;

  // The console shows the old name escaped; the file keeps its bytes.
  auto entry = [&](const std::string& old_text) {
    std::string old_field = "Old: \"" + old_text + "\"";
    std::string new_field = "New: \"" + new_name + "\"";
    std::string line = o.logging.changes_reverse ? old_field + "  " + new_field : new_field + "  " + old_field;
    return line + '\n';
  };

  if (!o.logging.quiet) core::log_text(log, entry(core::shown_name(old_name)));
  core::OutputFile f;
  if (core::output_open_append(log, core::log_name(), &f)) {
    core::output_put(&f, entry(old_name));
    (void)core::output_close(&f);
  }
}

}  // namespace renaming
