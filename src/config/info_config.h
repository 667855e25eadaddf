// The info configuration file TrovInfo.cfg (beside the program, or in a
// configuration folder): the image extensions and the folder patterns of
// one section.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/message_log.h"

namespace config {

constexpr int kMaxPatterns = 999;

struct PatternEntry {
  std::string pattern;
  std::string folder;     // below the rename folder; always ends in the separator
  std::string extension;  // without its dot; empty keeps the image's own
  bool count_missing = true;
};

struct InfoConfig {
  std::string extension_list;         // such as ".rom.ccc"
  bool loaded = false;                // the file was opened
  std::vector<PatternEntry> patterns; // in file order, at most kMaxPatterns
};

// Reads TrovInfo.cfg into `cfg` from the program folder, else from the
// first of the configuration folders that has one, unless `cfg` is loaded
// already; a file that could not be opened is tried again (with its message
// again) by a later call. `section` is the bracketed section whose rows are
// taken. The folders are the run's places; its messages go to `log`.
void read_info_config(core::MessageLog& log, InfoConfig* cfg, const std::string& section);

// The reader of a configuration file, fed piece by piece: it holds the line
// being read and the rows kept, never the file. Messages for the user are
// appended in order as each line is handled; `stopped` is set once the
// pattern table is full and nothing more is read.
struct ConfigReader {
  std::string section;
  InfoConfig* out = nullptr;
  std::string line;         // the line being read, at most one read's worth
  bool pending_cr = false;  // a CR that may be the first half of CR LF
  bool in_section = false;
  bool stopped = false;
};
// Starts reading `section` into `out` (extensions and patterns emptied;
// `loaded` is left alone).
void config_reader_begin(ConfigReader* r, const std::string& section, InfoConfig* out);
void config_reader_feed(ConfigReader* r, std::string_view data, std::vector<std::string>* messages);
// The end of the file: the last line, if it has no line end.
void config_reader_finish(ConfigReader* r, std::vector<std::string>* messages);

// Parses the text of a configuration file for `section` into `out`; messages
// for the user are appended in order. No I/O. (`loaded` is left alone.)
// Leaves `extension_list` empty when the section names no extensions.
void parse_info_config(std::string_view text, const std::string& section, InfoConfig* out,
                       std::vector<std::string>* messages);

// The system's own extension list when none was configured.
void apply_default_extensions(InfoConfig* cfg);
// The extensions a walk takes: those the configuration names, or the
// system's own where it names none.
const char* effective_extensions(const InfoConfig& cfg);

}  // namespace config
