#include "core/console_escape.h"

#include <cstdint>

namespace core {
namespace {

void escape_byte(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

// Code points that steer a terminal or the order of the text around them.
bool utf8_is_control(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the well-formed sequence at the start of `s`, with its code
// point in `*cp`; 0 when the lead byte does not begin one. The second byte's
// narrower ranges after E0, ED, F0 and F4 are what rule out overlong forms,
// surrogates and code points past U+10FFFF.
size_t utf8_decode(std::string_view s, uint32_t* cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  uint32_t v = lead & (0xFFu >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3Fu);
  }
  *cp = v;
  return len;
}

}  // namespace

std::string escape_console_text(std::string_view text, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 || c == 0x7F) && !(keep_line_ends && c == '\n')) {
        escape_byte(&out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = utf8_decode(text.substr(i), &cp);
    if (len == 0) {
      // Only the lead goes: what follows is judged on its own, so a valid
      // character after a cut-off sequence still shows.
      escape_byte(&out, c);
      ++i;
      continue;
    }
    if (utf8_is_control(cp)) {
      for (size_t k = 0; k < len; ++k) escape_byte(&out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace core
