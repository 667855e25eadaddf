#include "core/ext_match.h"

#include <cstring>

namespace core {
namespace {

// ASCII letters only, as the C locale's tolower, without a library call per
// byte: every file of a walk is matched several times.
inline unsigned char ext_fold(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

bool ext_ends_with_folded(const char* name, size_t name_len, const char* seg, size_t seg_len) {
  if (name_len < seg_len) return false;
  const char* tail = name + (name_len - seg_len);
  for (size_t i = 0; i < seg_len; ++i) {
    if (ext_fold(tail[i]) != ext_fold(seg[i])) return false;
  }
  return true;
}

}  // namespace

bool matches_ext_list(const char* list, const char* name) {
  const size_t name_len = std::strlen(name);
  const char* p = std::strchr(list, '.');
  while (p) {
    const char* next = std::strchr(p + 1, '.');
    size_t seg_len = next ? static_cast<size_t>(next - p) : std::strlen(p);
    // A lone dot (two dots in a row, or a dot at the end) accepts every name.
    if (seg_len == 1) return true;
    if (ext_ends_with_folded(name, name_len, p, seg_len)) return true;
    p = next;
  }
  return false;
}

const char* find_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return ".";
  return dot;
}

std::string_view name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string_view name_stem(std::string_view name) { return name.substr(0, name.size() - name_extension(name).size()); }

}  // namespace core
