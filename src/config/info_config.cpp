// The info configuration file TrovInfo.cfg. Only the lines of one section
// count: "EXT=" sets the image extensions, "pattern:folder[;ext[;N]]" adds a
// folder pattern.
//
// Format notes:
// - Lines are taken the way a fixed-size line reader hands them over: at most
//   kReadSize characters per read, line end included, so a longer line comes
//   in pieces and each later piece is handled as a line of its own. A CR LF
//   pair counts as one line end, as a text-mode read of the file gives it.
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
#include "core/run_state.h"
#include "core/system_tag.h"
#include "platform/platform.h"

namespace config {
namespace {

constexpr size_t kReadSize = 254;      // characters one line read takes
constexpr size_t kTooLong = 253;       // a line this long is refused
constexpr size_t kMaxExtension = 5;    // longest replacement extension
constexpr const char kExtKey[] = "EXT=";

struct InfoConfigState {
  InfoConfig cfg;
};
InfoConfigState g_state;

// Takes the next line as the line reader would deliver it; false at the end.
bool cfg_next_line(std::string_view text, size_t* pos, std::string* line) {
  line->clear();
  while (*pos < text.size() && line->size() < kReadSize) {
    char c = text[*pos];
    if (c == '\r' && *pos + 1 < text.size() && text[*pos + 1] == '\n') {
      ++*pos;
      continue;
    }
    line->push_back(c);
    ++*pos;
    if (c == '\n') break;
  }
  return !line->empty();
}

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

void parse_info_config(std::string_view text, const std::string& section, InfoConfig* out,
                       std::vector<std::string>* messages) {
  out->extension_list.clear();
  out->patterns.clear();
  bool in_section = false;
  size_t pos = 0;
  std::string line;
  while (cfg_next_line(text, &pos, &line)) {
    if (line.size() <= 2) continue;
    if (line.size() >= kTooLong) {
      messages->push_back("Line [" + line + "] to long in .cfg file\n");
      continue;
    }
    if (line[0] == '#') continue;
    if (in_section) {
      if (cfg_is_section_end(line)) {
        in_section = false;
      } else if (!cfg_entry_line(line, out, messages)) {
        return;
      }
    }
    if (line.compare(0, section.size(), section) == 0) in_section = true;
  }
}

void apply_default_extensions(InfoConfig* cfg) {
  if (cfg->extension_list.empty()) cfg->extension_list = core::kDefaultExtensions;
}

void read_info_config() {
  if (g_state.cfg.loaded) return;
  g_state.cfg = InfoConfig{};
  const std::string path = core::run_state().program_dir + core::kInfoConfigName;
  std::FILE* f = platform::open_file(path, "r");
  if (!f) {
    core::log_message("Cannot open %s, Using Default Settings\n", path.c_str());
  } else {
    // A read error ends the text where it happened, as the end of the file.
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    std::vector<std::string> messages;
    parse_info_config(text, core::run_options().config_section, &g_state.cfg, &messages);
    for (const std::string& m : messages) core::log_text(m);
    g_state.cfg.loaded = true;
  }
  apply_default_extensions(&g_state.cfg);
}

const InfoConfig& info_config() { return g_state.cfg; }

void set_info_config(const InfoConfig& cfg) { g_state.cfg = cfg; }

void reset_info_config() { g_state = InfoConfigState{}; }

}  // namespace config
