/*
 * Supplies what is needed to read one XML list with several parsers: a check of its prolog, a line
 * count, a raw tag search and a thread count. For the prolog a short-lived expat parser runs over
 * the head of the text, its handlers sharing one PrologParse. The declaration and doctype handlers
 * can only clear `safe`; the root's start tag records its name and end and stops the parse. The
 * other functions keep no state.
 */
#include "database/dat_split.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace database {

namespace {

struct PrologParse {
  XML_Parser parser = nullptr;
  bool safe = true;
  bool found = false;
  DatProlog prolog;
};

// Folds only `a` to lower case, so `b` must already be lower case.
bool dat_ascii_equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

void XMLCALL prolog_decl(void* user, const XML_Char* /*version*/, const XML_Char* encoding, int /*standalone*/) {
  auto* p = static_cast<PrologParse*>(user);
  // In these three encodings a '<' byte is always the character itself, so a byte search can find
  // tags. A declaration that names no encoding passes too.
  if (encoding && !dat_ascii_equal(encoding, "utf-8") && !dat_ascii_equal(encoding, "us-ascii") &&
      !dat_ascii_equal(encoding, "iso-8859-1")) {
    p->safe = false;
  }
}

void XMLCALL prolog_doctype(void* user, const XML_Char* /*name*/, const XML_Char* /*system_id*/,
                            const XML_Char* /*public_id*/, int has_internal_subset) {
  // An internal subset may declare entities, which a parser started further down the text would
  // not know.
  if (has_internal_subset) static_cast<PrologParse*>(user)->safe = false;
}

void XMLCALL prolog_start(void* user, const XML_Char* name, const XML_Char** /*atts*/) {
  auto* p = static_cast<PrologParse*>(user);
  p->found = true;
  p->prolog.root = name;
  // Offset just past the root tag's '>': for "<a b='c'>" at byte 0 it is 0 + 9 = 9.
  p->prolog.root_end =
      static_cast<size_t>(XML_GetCurrentByteIndex(p->parser)) + static_cast<size_t>(XML_GetCurrentByteCount(p->parser));
  XML_StopParser(p->parser, XML_FALSE);
}

struct XmlParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

DatProlog dat_read_prolog(std::string_view head) {
  // UTF-16 (a byte-order mark or a NUL beside the first '<') is never cut.
  const bool utf8_mark = head.size() >= 3 && std::memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0;
  if (!utf8_mark && (head.size() < 2 || head[0] != '<' || head[1] == '\0')) return DatProlog{};
  std::unique_ptr<XML_ParserStruct, XmlParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return DatProlog{};
  PrologParse p;
  p.parser = parser.get();
  XML_SetUserData(p.parser, &p);
  XML_SetXmlDeclHandler(p.parser, prolog_decl);
  XML_SetStartDoctypeDeclHandler(p.parser, prolog_doctype);
  XML_SetStartElementHandler(p.parser, prolog_start);
  XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // Fed in small steps, so the parser stops at the root's tag, not after
  // reading far past it.
  constexpr size_t kStep = 512;
  for (size_t at = 0; at < head.size() && !p.found; at += kStep) {
    const size_t n = std::min(kStep, head.size() - at);
    // The stop in prolog_start also comes back as an error, so `found`, not this status, tells
    // success.
    if (XML_Parse(p.parser, head.data() + at, static_cast<int>(n), XML_FALSE) == XML_STATUS_ERROR) break;
  }
  if (!p.found || !p.safe || p.prolog.root_end > head.size()) return DatProlog{};
  p.prolog.usable = true;
  return p.prolog;
}

// Counts "\r\n" once: "a\r\nb\rc\n" gives 3. A pair cut between two texts would count twice.
unsigned long dat_count_lines(std::string_view text) {
  unsigned long lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  for (; p < end; ++p) {
    if (*p == '\n') {
      ++lines;
    } else if (*p == '\r') {
      ++lines;
      if (p + 1 < end && p[1] == '\n') ++p;
    }
  }
  return lines;
}

size_t dat_find_tag(std::string_view text, std::string_view word) {
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const size_t after = at + 1 + word.size();
    // The byte after the word must end the name, so "game" does not match "<gamelist>". strchr
    // also matches its own terminator, hence the NUL test.
    if (after < text.size() && text.compare(at + 1, word.size(), word) == 0 &&
        std::strchr(" \t\r\n/>", text[after]) != nullptr && text[after] != '\0') {
      return at;
    }
    ++at;
  }
  return std::string_view::npos;
}

unsigned dat_threads_for(uint64_t pieces) {
  constexpr unsigned kMaxThreads = 12;
  constexpr unsigned kBusyThreads = 4;
  // The system is not asked for work that takes one thread anyway.
  if (pieces <= 1) return 1;
  const unsigned cores = platform::usable_cores();
  const unsigned others = platform::runnable_threads();
  // One runnable thread is taken to be the caller. With 16 cores and 11 runnable, 10 are held and
  // 6 free; with 30 runnable none is left, and the floor gives 4.
  const unsigned held = others > 1 ? std::min(cores, others - 1) : 0;
  const unsigned free = std::max(cores - held, std::min(cores, kBusyThreads));
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>({free, kMaxThreads, pieces})));
}

}  // namespace database
