// Fuzz target: option words. The input is split at newlines into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"

namespace {
void fuzz_check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> words(1, "TrovCoCo");
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      // Two newlines in a row give an empty word, so "a\n\nb" becomes "a", "" and "b".
      words.push_back(cur);
      cur.clear();
    } else if (c != '\0') {
      // Zero bytes are dropped because the words go on as C strings, which would end there.
      cur += c;
    }
  }
  // The last word has no newline after it; empty input still gives one empty word after the
  // program name.
  words.push_back(cur);
  // Pointers are taken only once `words` is complete, since a later push_back could move the
  // strings.
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());

  core::Settings o;
  std::vector<std::string> messages;
  bool accepted = core::parse_options(static_cast<int>(argv.size()), argv.data(), &o, &messages);

  fuzz_check(o.config_section.size() + 1 <= core::kConfigSectionSize);
  fuzz_check(o.config_section.front() == '[' && o.config_section.back() == ']');
  fuzz_check(o.mode.mess_export >= 0 && o.mode.mess_export <= 2);
  fuzz_check(!(o.names.force63 && o.names.force_xbox));
  // Each `!A || B` check reads "A implies B": here, nosep may be set only together with sep.
  fuzz_check(!o.names.nosep || o.names.sep);
  fuzz_check(!o.mode.move_to_temp || (o.mode.scan && o.walking.scan_dirs && o.mode.move));
  fuzz_check(!o.mode.undo_preview || (o.mode.undo && !o.mode.list));
  // A refusal must end with the unknown-word message; an accepted line may have messages, but none
  // of that kind.
  if (!accepted) {
    fuzz_check(!messages.empty() && messages.back().find("' is unknown") != std::string::npos);
  } else {
    for (const auto& m : messages) fuzz_check(m.find("is unknown") == std::string::npos);
  }
  int modes = core::count_modes(o);
  fuzz_check(modes >= 0 && modes <= 8);
  return 0;
}
