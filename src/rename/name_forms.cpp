// Name forms: a canonical name adapted for media with stricter file-name
// rules (Joliet CDs: 63 characters with a four-character extension; XBOX
// FATX: 42) and for users who want no spaces. Only the name part of a
// target is ever changed; folders, extensions and duplicate names are not.
// The path check the rename folder shares lives here too.
#include "rename/name_forms.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/options.h"
#include "platform/platform.h"
#include "rename/rename_internal.h"

namespace renaming {
namespace {

// Limits of the name part, leaving room for a four-character extension.
constexpr size_t kJolietLimit = 59;
constexpr size_t kJolietLongName = 60;  // longer names get the Joliet form
constexpr size_t kFatxLimit = 38;
constexpr size_t kJolietHead = 21;
constexpr size_t kJolietTail = 36;
constexpr size_t kFatxHead = 25;
constexpr size_t kFatxTail = 13;

std::string form_without(const std::string& name, std::string_view drop) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace

bool path_stays_below(const std::string& path) {
  // Windows takes "/" for a separator too, so there it ends a level as well.
  const char* seps = platform::kSep == '/' ? "/" : "/\\";
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of(seps, start);
    size_t len = (end == std::string::npos ? path.size() : end) - start;
    if (len == 2 && path.compare(start, 2, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

void merge_bracket_groups(std::string* name) {
  for (size_t at = name->find("]["); at != std::string::npos; at = name->find("][")) {
    name->erase(at, 2);
  }
}

std::string joliet_form(const std::string& name) {
  std::string out = form_without(name, " ");
  if (out.size() > kJolietLimit) merge_bracket_groups(&out);
  if (out.size() > kJolietLimit) {
    out = out.substr(0, kJolietHead) + ".." + out.substr(out.size() - kJolietTail);
  }
  return out;
}

std::string fatx_form(const std::string& name) {
  std::string out = form_without(name, "+,;=");
  if (out.size() <= kFatxLimit) return out;
  out = form_without(out, " ");
  if (out.size() > kFatxLimit) merge_bracket_groups(&out);
  if (out.size() > kFatxLimit) {
    out = out.substr(0, kFatxHead) + out.substr(out.size() - kFatxTail);
  }
  return out;
}

void apply_separator(const core::Settings::NameForms& forms, std::string* name) {
  if (forms.nosep) {
    name->erase(std::remove(name->begin(), name->end(), ' '), name->end());
  } else {
    std::replace(name->begin(), name->end(), ' ', forms.sep_char);
  }
}

void apply_name_forms(const core::Settings::NameForms& forms, std::string* name) {
  if (forms.force63 && name->size() > kJolietLongName) *name = joliet_form(*name);
  if (forms.force_xbox) *name = fatx_form(*name);
  if (forms.sep) apply_separator(forms, name);
}

}  // namespace renaming
