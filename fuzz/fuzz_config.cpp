// Fuzz target: the info configuration file. The input is parsed as a file
// for the default section, then every known name goes through the matcher
// and the pattern audits run (quiet) over the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "config/audits.h"
#include "config/info_config.h"
#include "config/name_patterns.h"
#include "database/known_roms.h"
#include "platform/platform.h"

namespace {

// Calls abort directly instead of using assert, so the checks still work in a build that defines
// NDEBUG and a broken property ends the run.
void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

// The cast keeps bytes from 0x80 up from turning negative where char is signed. 0x7F passes, and
// so does an empty string.
bool fuzz_printable(const std::string& s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  core::OutputFiles files;
  core::MessageLog log(files);
  const database::KnownTable table = database::KnownTable::built_in();

  config::InfoConfig cfg;
  std::vector<std::string> messages;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::parse_info_config(text, "[CoCo]", &cfg, &messages);

  // The file is read piece by piece: any cut gives what the whole text gives.
  {
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
    config::InfoConfig fed;
    std::vector<std::string> fed_messages;
    config::ConfigReader reader;
    config::config_reader_begin(&reader, "[CoCo]", &fed);
    for (size_t at = 0; at < size && !reader.stopped; at += piece) {
      config::config_reader_feed(&reader, text.substr(at, piece), &fed_messages);
    }
    config::config_reader_finish(&reader, &fed_messages);
    fuzz_check(fed_messages == messages && fed.extension_list == cfg.extension_list);
    fuzz_check(fed.patterns.size() == cfg.patterns.size());
    for (size_t i = 0; i < fed.patterns.size(); ++i) {
      fuzz_check(fed.patterns[i].pattern == cfg.patterns[i].pattern &&
                 fed.patterns[i].folder == cfg.patterns[i].folder &&
                 fed.patterns[i].extension == cfg.patterns[i].extension &&
                 fed.patterns[i].count_missing == cfg.patterns[i].count_missing);
    }
  }

  const size_t count = cfg.patterns.size();
  fuzz_check(count <= static_cast<size_t>(config::kMaxPatterns));
  bool limit_said = false;
  for (const std::string& m : messages) limit_said |= m == "Only 999 patterns allowed!\n";
  fuzz_check(limit_said == (count == static_cast<size_t>(config::kMaxPatterns)));
  for (const config::PatternEntry& row : cfg.patterns) {
    fuzz_check(row.pattern.find(':') == std::string::npos);
    fuzz_check(!row.folder.empty() && row.folder.back() == platform::kSep);
    fuzz_check(row.folder.find(';') == std::string::npos && fuzz_printable(row.folder));
    fuzz_check(row.extension.size() <= 5 && fuzz_printable(row.extension));
    fuzz_check(row.extension.find(';') == std::string::npos);
  }
  fuzz_check(cfg.extension_list.size() <= 255 && fuzz_printable(cfg.extension_list));
  config::apply_default_extensions(&cfg);
  fuzz_check(!cfg.extension_list.empty() && cfg.extension_list[0] == '.');

  // The matcher gives the first row that matches, never one past an empty
  // pattern.
  cfg.loaded = true;  // so the audits below never look for the file
  for (int row = 0; row < table.size(); ++row) {
    const char* name = table.name(row).c_str();
    int k = database::match_name_pattern(table, cfg, row);
    fuzz_check(k >= -1 && k < static_cast<int>(count));
    size_t stop = k < 0 ? count : static_cast<size_t>(k);
    for (size_t i = 0; i < stop; ++i) {
      if (cfg.patterns[i].pattern.empty()) {
        fuzz_check(k < 0);
        break;
      }
      fuzz_check(!config::pattern_matches(cfg.patterns[i].pattern, name));
    }
    if (k >= 0) fuzz_check(config::pattern_matches(cfg.patterns[static_cast<size_t>(k)].pattern, name));
  }

  core::Settings o;
  o.logging.quiet = true;
  o.mode.audit = o.audits.audit2 = o.audits.audit5 = true;
  log.start(o.logging);
  config::run_audits(log, o, &cfg, table.names());
  return 0;
}
