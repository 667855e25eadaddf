// The info configuration file TrovInfo.cfg. Only the lines of one section
// count: "EXT=" sets the image extensions, "pattern:folder[;ext[;N]]" adds a
// folder pattern.
//
// Format notes:
// - Lines are taken the way a fixed-size line reader hands them over: at most
//   kReadSize characters per read, line end included, so a longer line comes
//   in pieces and each later piece is handled as a line of its own. A CR LF
//   pair counts as one line end, as a text-mode read of the file gives it.
//   The reader is fed the file piece by piece and holds only the line being
//   read, so memory does not grow with the file.
// - A section starts at any line that begins with the section name (the rest
//   of the line is free) and ends at a "[...]" line without a colon; with a
//   colon the line is an ordinary pattern line.
// - Values end at the first control or non-ASCII byte, which drops the line
//   end; the pattern text before the colon is kept exactly, spaces included.
#include "config/info_config.h"

#include <cstdio>
#include <string>

#include "core/message_log.h"
#include "core/options.h"
#include "core/system_tag.h"
#include "platform/platform.h"

namespace config {
namespace {

constexpr size_t kReadSize = 254;      // characters one line read takes
constexpr size_t kTooLong = 253;       // a line this long is refused
constexpr size_t kMaxExtension = 5;    // longest replacement extension
constexpr const char kExtKey[] = "EXT=";

// The text up to the first control or non-ASCII byte.
std::string cfg_printable_prefix(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[n]);
    if (c < 0x20 || c >= 0x80) break;
    ++n;
  }
  return std::string(s.substr(0, n));
}

bool cfg_is_section_end(const std::string& line) {
  if (line.empty() || line[0] != '[') return false;
  std::string_view rest = std::string_view(line).substr(1);
  return rest.find(']') != std::string_view::npos && rest.find(':') == std::string_view::npos;
}

// Both separators are accepted in folder texts; stored with the platform's,
// ending in one.
std::string cfg_folder_text(std::string_view raw) {
  std::string folder(raw);
  for (char& c : folder) {
    if (c == '\\' || c == '/') c = platform::kSep;
  }
  if (folder.empty() || folder.back() != platform::kSep) folder.push_back(platform::kSep);
  return folder;
}

PatternEntry cfg_pattern_row(const std::string& line, size_t colon,
                             std::vector<std::string>* messages) {
  PatternEntry row;
  row.pattern = line.substr(0, colon);
  std::string part = cfg_printable_prefix(std::string_view(line).substr(colon + 1));
  std::string_view folder = part;
  size_t semi = part.find(';');
  if (semi != std::string::npos) {
    folder = std::string_view(part).substr(0, semi);
    std::string_view ext = std::string_view(part).substr(semi + 1);
    size_t semi2 = ext.find(';');
    if (semi2 != std::string_view::npos) {
      if (semi2 + 1 < ext.size() && (ext[semi2 + 1] == 'N' || ext[semi2 + 1] == 'n')) {
        row.count_missing = false;
      }
      ext = ext.substr(0, semi2);
    }
    if (ext.size() > kMaxExtension) {
      messages->push_back("Extensions in .cfg file must be < 6 chars\n");
    } else {
      row.extension = std::string(ext);
    }
  }
  row.folder = cfg_folder_text(folder);
  return row;
}

// One line inside the section that is neither a comment nor a section end.
// Returns false when the pattern table is full and reading must stop.
bool cfg_entry_line(const std::string& line, InfoConfig* out,
                    std::vector<std::string>* messages) {
  if (line.compare(0, sizeof kExtKey - 1, kExtKey) == 0) {
    std::string value = cfg_printable_prefix(std::string_view(line).substr(sizeof kExtKey - 1));
    out->extension_list = (!value.empty() && value[0] == '.') ? value : "." + value;
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) {
    messages->push_back("Cannot interpret \"" + line + "\"\n");
    return true;
  }
  out->patterns.push_back(cfg_pattern_row(line, colon, messages));
  if (out->patterns.size() >= static_cast<size_t>(kMaxPatterns)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Only %d patterns allowed!\n", kMaxPatterns);
    messages->push_back(buf);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// One line as the line reader delivers it. False once the pattern table is
// full: nothing after this line is read.
bool cfg_take_line(ConfigReader* r, const std::string& line, std::vector<std::string>* messages) {
  if (line.size() <= 2) return true;
  if (line.size() >= kTooLong) {
    messages->push_back("Line [" + line + "] to long in .cfg file\n");
    return true;
  }
  if (line[0] == '#') return true;
  if (r->in_section) {
    if (cfg_is_section_end(line)) {
      r->in_section = false;
    } else if (!cfg_entry_line(line, r->out, messages)) {
      return false;
    }
  }
  if (line.compare(0, r->section.size(), r->section) == 0) r->in_section = true;
  return true;
}

void cfg_end_line(ConfigReader* r, std::vector<std::string>* messages) {
  if (!cfg_take_line(r, r->line, messages)) r->stopped = true;
  r->line.clear();
}

// One character into the line being read: a line ends with its line end or
// when it holds kReadSize characters.
void cfg_push(ConfigReader* r, char c, std::vector<std::string>* messages) {
  r->line.push_back(c);
  if (c == '\n' || r->line.size() >= kReadSize) cfg_end_line(r, messages);
}

}  // namespace

void config_reader_begin(ConfigReader* r, const std::string& section, InfoConfig* out) {
  r->section = section;
  r->out = out;
  r->line.clear();
  r->line.reserve(kReadSize);
  r->pending_cr = false;
  r->in_section = false;
  r->stopped = false;
  out->extension_list.clear();
  out->patterns.clear();
}

void config_reader_feed(ConfigReader* r, std::string_view data, std::vector<std::string>* messages) {
  for (char c : data) {
    if (r->stopped) return;
    // A CR is held back until the next character shows whether it starts a
    // CR LF line end, which counts as one LF.
    if (r->pending_cr) {
      r->pending_cr = false;
      if (c != '\n') {
        cfg_push(r, '\r', messages);
        if (r->stopped) return;
      }
    }
    if (c == '\r') {
      r->pending_cr = true;
    } else {
      cfg_push(r, c, messages);
    }
  }
}

void config_reader_finish(ConfigReader* r, std::vector<std::string>* messages) {
  if (r->stopped) return;
  if (r->pending_cr) {
    r->pending_cr = false;
    cfg_push(r, '\r', messages);
  }
  if (!r->stopped && !r->line.empty()) cfg_end_line(r, messages);
}

void parse_info_config(std::string_view text, const std::string& section, InfoConfig* out,
                       std::vector<std::string>* messages) {
  ConfigReader r;
  config_reader_begin(&r, section, out);
  config_reader_feed(&r, text, messages);
  config_reader_finish(&r, messages);
}

const char* effective_extensions(const InfoConfig& cfg) {
  return cfg.extension_list.empty() ? core::kDefaultExtensions : cfg.extension_list.c_str();
}

void apply_default_extensions(InfoConfig* cfg) { cfg->extension_list = std::string(effective_extensions(*cfg)); }

void read_info_config(core::MessageLog& log, InfoConfig* cfg, const std::string& section) {
  if (cfg->loaded) return;
  *cfg = InfoConfig{};
  // The program folder's file wins; the user's and then the system's
  // configuration folders are tried only when it is not there. The message
  // names the program folder's file, the one a portable copy would use.
  const core::RunPlaces& places = log.files().places;
  const std::string path = places.program_dir + core::kInfoConfigName;
  std::FILE* f = platform::open_file(path, "r");
  for (size_t k = 0; !f && k < places.config_dirs.size(); ++k) {
    f = platform::open_file(places.config_dirs[k] + core::kInfoConfigName, "r");
  }
  if (!f) {
    core::log_message(log, "Cannot open %s, Using Default Settings\n", core::shown_name(path).c_str());
  } else {
    // The file is read piece by piece and each message shown as it comes, so
    // memory does not grow with the file. A read error ends the reading
    // where it happened, as the end of the file does.
    ConfigReader reader;
    config_reader_begin(&reader, section, cfg);
    std::vector<std::string> messages;
    char buf[4096];
    size_t n;
    while (!reader.stopped && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      config_reader_feed(&reader, std::string_view(buf, n), &messages);
      for (const std::string& m : messages) core::log_text(log, m);
      messages.clear();
    }
    config_reader_finish(&reader, &messages);
    for (const std::string& m : messages) core::log_text(log, m);
    std::fclose(f);
    cfg->loaded = true;
  }
  apply_default_extensions(cfg);
}

}  // namespace config
