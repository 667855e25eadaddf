#include "database/dat_list.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/message_log.h"
#include "database/dat_split.h"
#include "platform/platform.h"

namespace database {

namespace {

// Entity expansion is refused once it gives more than four times the list's
// own bytes, counted from the first MiB on: far above what a list with a
// few abbreviations needs, far below what a billion laughs would make.
constexpr float kDatMaxAmplification = 4.0f;
constexpr unsigned long long kDatAmplificationFrom = 1u << 20;
// A description or a year is a line of text; this bounds what one element
// can make the reader hold, entities or not.
constexpr size_t kDatMaxText = 1u << 16;
// How much of an attribute's value a reason shows.
constexpr size_t kDatShownValue = 40;
constexpr size_t kDatFileChunk = 256u << 10;

enum class DatNode : uint8_t { kRoot, kHeader, kGame, kPart, kDataArea, kText, kOther };

struct XmlParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

bool dat_hex_digit(char c, uint8_t* v) {
  if (c >= '0' && c <= '9') {
    *v = static_cast<uint8_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *v = static_cast<uint8_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *v = static_cast<uint8_t>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// Decimal, or hexadecimal after "0x" (MAME's lists write sizes both ways).
bool dat_parse_size(const char* s, uint64_t* out) {
  uint64_t v = 0;
  const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* p = hex ? s + 2 : s;
  if (*p == '\0') return false;
  for (; *p; ++p) {
    uint8_t d;
    if (hex ? !dat_hex_digit(*p, &d) : (*p < '0' || *p > '9')) return false;
    if (!hex) d = static_cast<uint8_t>(*p - '0');
    const uint64_t base = hex ? 16 : 10;
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

// One to eight hex digits: some lists leave out a CRC's leading zeros.
bool dat_parse_crc(const char* s, uint32_t* out) {
  const size_t n = std::strlen(s);
  if (n == 0 || n > 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t d;
    if (!dat_hex_digit(s[i], &d)) return false;
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

template <size_t N>
bool dat_parse_digest(const char* s, std::array<uint8_t, N>* out) {
  if (std::strlen(s) != 2 * N) return false;
  std::array<uint8_t, N> v{};
  for (size_t i = 0; i < N; ++i) {
    uint8_t hi;
    uint8_t lo;
    if (!dat_hex_digit(s[2 * i], &hi) || !dat_hex_digit(s[2 * i + 1], &lo)) return false;
    v[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  *out = v;
  return true;
}

const char* dat_attr(const XML_Char** atts, const char* name) {
  for (const XML_Char** a = atts; *a; a += 2) {
    if (std::strcmp(a[0], name) == 0) return a[1];
  }
  return nullptr;
}

// A value from the list as a reason shows it: cut after kDatShownValue
// bytes, never inside a character.
std::string dat_shown(const char* value) {
  std::string v(value);
  if (v.size() <= kDatShownValue) return v;
  size_t cut = kDatShownValue;
  while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
  return v.substr(0, cut) + "...";
}

std::string dat_quoted(const char* value) {
  return "\"" + dat_shown(value) + "\"";
}

}  // namespace

struct DatReader::State {
  std::unique_ptr<XML_ParserStruct, XmlParserFree> parser;
  bool failed = false;
  DatError error;
  uint64_t fed = 0;

  DatList list;
  std::vector<DatNode> nodes;
  // The software or game being read: its rows are list.rows from game_first.
  size_t game_first = 0;
  std::string game_name;
  std::string game_cloneof;
  std::string game_description;
  std::string game_year;
  std::string game_publisher;
  std::string* text = nullptr;  // the field whose text is being read
  // What a piece read alone must tell the pieces after it: whether its
  // header set the list's name or description, and where its root ended.
  bool header_name_seen = false;
  bool header_description_seen = false;
  bool root_ended = false;
  unsigned long root_end_line = 0;

  // The parser, set up for a list; false when there is no memory for it.
  bool open();

  unsigned long line() const { return static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())); }

  void fail(const std::string& reason) {
    if (failed) return;
    failed = true;
    error.line = line();
    error.reason = reason;
    XML_StopParser(parser.get(), XML_FALSE);
  }

  const char* game_word() const { return list.format == DatFormat::kSoftwareList ? "software" : "game"; }

  void start_root(const XML_Char* name, const XML_Char** atts) {
    if (std::strcmp(name, "softwarelist") == 0) {
      list.format = DatFormat::kSoftwareList;
      const char* n = dat_attr(atts, "name");
      const char* d = dat_attr(atts, "description");
      if (n) list.name = n;
      if (d) list.description = d;
    } else if (std::strcmp(name, "datafile") == 0) {
      list.format = DatFormat::kDatafile;
    } else {
      fail("not a software list or a datafile (its root is <" + dat_shown(name) + ">)");
      return;
    }
    nodes.push_back(DatNode::kRoot);
  }

  // A name stands in for a missing description in a fixdat, so it is held
  // to the same bound as a text.
  bool name_fits(const char* value) {
    if (std::strlen(value) <= kDatMaxText) return true;
    fail("a name longer than " + std::to_string(kDatMaxText) + " bytes");
    return false;
  }

  void start_game(const XML_Char** atts) {
    const char* n = dat_attr(atts, "name");
    if (!n || !*n) {
      fail(std::string("a ") + game_word() + " without a name");
      return;
    }
    const char* c = dat_attr(atts, "cloneof");
    if (!name_fits(n) || (c && !name_fits(c))) return;
    game_first = list.rows.size();
    game_name = n;
    game_cloneof = c ? c : "";
    game_description.clear();
    game_year.clear();
    game_publisher.clear();
    nodes.push_back(DatNode::kGame);
  }

  // Every row carries its game's fields; the last one takes them over
  // instead of copying (most games have one rom).
  void end_game() {
    const size_t end = list.rows.size();
    for (size_t i = game_first; i < end; ++i) {
      DatRow& r = list.rows[i];
      if (i + 1 < end) {
        r.software = game_name;
        r.cloneof = game_cloneof;
        r.description = game_description;
        r.year = game_year;
        r.publisher = game_publisher;
      } else {
        r.software = std::move(game_name);
        r.cloneof = std::move(game_cloneof);
        r.description = std::move(game_description);
        r.year = std::move(game_year);
        r.publisher = std::move(game_publisher);
      }
    }
  }

  void start_text(std::string* field) {
    field->clear();
    text = field;
    nodes.push_back(DatNode::kText);
  }

  void add_rom(const XML_Char** atts) {
    // One pass over the attributes: a list has a hundred thousand roms.
    const char* name = nullptr;
    const char* size = nullptr;
    const char* crc = nullptr;
    const char* sha1 = nullptr;
    const char* md5 = nullptr;
    const char* status = nullptr;
    bool piece = false;
    for (const XML_Char** a = atts; *a; a += 2) {
      const char* k = a[0];
      // The first letter picks the one name to compare with.
      switch (k[0]) {
        case 'n':
          if (std::strcmp(k, "name") == 0) name = a[1];
          break;
        case 's':
          if (std::strcmp(k, "size") == 0) size = a[1];
          else if (std::strcmp(k, "sha1") == 0) sha1 = a[1];
          else if (std::strcmp(k, "status") == 0) status = a[1];
          break;
        case 'c':
          if (std::strcmp(k, "crc") == 0) crc = a[1];
          break;
        case 'm':
          if (std::strcmp(k, "md5") == 0) md5 = a[1];
          break;
        case 'l':
          if (std::strcmp(k, "loadflag") == 0) piece = true;
          break;
        default:
          break;
      }
    }
    if (!name || !*name) {
      // A piece of the rom before it (continue, reload, fill, ignore).
      if (piece) return;
      fail("a rom without a name");
      return;
    }
    if (!name_fits(name)) return;
    // Made in its place; taken back out if the rom cannot be used.
    DatRow& r = list.rows.emplace_back();
    if (!fill_rom(&r, name, size, crc, sha1, md5, status)) list.rows.pop_back();
  }

  bool fill_rom(DatRow* row, const char* name, const char* size, const char* crc, const char* sha1, const char* md5,
                const char* status) {
    DatRow& r = *row;
    r.rom = name;
    r.line = line();
    if (!status || std::strcmp(status, "good") == 0 || std::strcmp(status, "verified") == 0) {
      r.status = DatStatus::kGood;
    } else if (std::strcmp(status, "baddump") == 0) {
      r.status = DatStatus::kBadDump;
    } else if (std::strcmp(status, "nodump") == 0) {
      r.status = DatStatus::kNoDump;
    } else {
      fail("a rom with an unknown status " + dat_quoted(status));
      return false;
    }
    if (!size) {
      fail("a rom without a size");
      return false;
    }
    if (!dat_parse_size(size, &r.size)) {
      fail("a rom with a bad size " + dat_quoted(size));
      return false;
    }
    if (!crc && r.status != DatStatus::kNoDump) {
      fail("a rom without a CRC");
      return false;
    }
    if (crc) {
      if (!dat_parse_crc(crc, &r.crc)) {
        fail("a rom with a bad CRC " + dat_quoted(crc));
        return false;
      }
      r.has_crc = true;
    }
    if (sha1) {
      if (!dat_parse_digest(sha1, &r.sha1)) {
        fail("a rom with a bad SHA-1 " + dat_quoted(sha1));
        return false;
      }
      r.has_sha1 = true;
    }
    if (md5) {
      if (!dat_parse_digest(md5, &r.md5)) {
        fail("a rom with a bad MD5 " + dat_quoted(md5));
        return false;
      }
      r.has_md5 = true;
    }
    // This row is one of them already.
    if (list.rows.size() > kDatMaxRoms) {
      fail("more than " + std::to_string(kDatMaxRoms) + " roms");
      return false;
    }
    return true;
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    if (failed) return;
    if (nodes.empty()) {
      start_root(name, atts);
      return;
    }
    const DatNode parent = nodes.back();
    const bool sl = list.format == DatFormat::kSoftwareList;
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    if (parent == DatNode::kRoot && (sl ? is("software") : is("game") || is("machine"))) {
      start_game(atts);
    } else if (parent == DatNode::kRoot && !sl && is("header")) {
      nodes.push_back(DatNode::kHeader);
    } else if (parent == DatNode::kHeader && is("name")) {
      header_name_seen = true;
      start_text(&list.name);
    } else if (parent == DatNode::kHeader && is("description")) {
      header_description_seen = true;
      start_text(&list.description);
    } else if (parent == DatNode::kGame && is("description")) {
      start_text(&game_description);
    } else if (parent == DatNode::kGame && is("year")) {
      start_text(&game_year);
    } else if (parent == DatNode::kGame && is(sl ? "publisher" : "manufacturer")) {
      start_text(&game_publisher);
    } else if (sl && parent == DatNode::kGame && is("part")) {
      nodes.push_back(DatNode::kPart);
    } else if (sl && parent == DatNode::kPart && is("dataarea")) {
      nodes.push_back(DatNode::kDataArea);
    } else if ((sl ? parent == DatNode::kDataArea : parent == DatNode::kGame) && is("rom")) {
      add_rom(atts);
      nodes.push_back(DatNode::kOther);
    } else {
      nodes.push_back(DatNode::kOther);
    }
  }

  void end() {
    if (failed || nodes.empty()) return;
    const DatNode node = nodes.back();
    nodes.pop_back();
    if (node == DatNode::kGame) end_game();
    if (node == DatNode::kText) text = nullptr;
    if (node == DatNode::kRoot) {
      root_ended = true;
      root_end_line = line();
    }
  }

  void characters(const XML_Char* s, int len) {
    if (failed || !text || nodes.back() != DatNode::kText) return;
    if (text->size() + static_cast<size_t>(len) > kDatMaxText) {
      fail("a text longer than " + std::to_string(kDatMaxText) + " bytes");
      return;
    }
    text->append(s, static_cast<size_t>(len));
  }
};

namespace {

void XMLCALL dat_on_start(void* user, const XML_Char* name, const XML_Char** atts) {
  static_cast<DatReader::State*>(user)->start(name, atts);
}

void XMLCALL dat_on_end(void* user, const XML_Char* /*name*/) {
  static_cast<DatReader::State*>(user)->end();
}

void XMLCALL dat_on_text(void* user, const XML_Char* s, int len) {
  static_cast<DatReader::State*>(user)->characters(s, len);
}

// A list is read alone: an entity that would have the parser open another
// file or address is refused, not followed.
int XMLCALL dat_on_external(XML_Parser parser, const XML_Char* /*context*/, const XML_Char* /*base*/,
                            const XML_Char* /*system_id*/, const XML_Char* /*public_id*/) {
  static_cast<DatReader::State*>(XML_GetUserData(parser))->fail("an external entity, which is not read");
  return XML_STATUS_ERROR;
}

// Reached for an entity the list never declares when its DOCTYPE names an
// external DTD (which is not read): its text would be silently missing.
void XMLCALL dat_on_skipped(void* user, const XML_Char* name, int /*is_parameter_entity*/) {
  static_cast<DatReader::State*>(user)->fail("an entity that is not declared: &" + dat_shown(name) + ";");
}

// What tells two rows apart as repeats: their software or game name and
// their rom's name.
uint64_t dat_row_key(const DatRow& r) {
  const std::hash<std::string_view> h;
  return h(r.software) * 0x9e3779b97f4a7c15u ^ h(r.rom);
}

// Each row's key beside its place, sorted: rows of one key stand together.
using DatKeys = std::vector<std::pair<uint64_t, uint32_t>>;

DatKeys dat_sorted_keys(const std::vector<DatRow>& rows) {
  DatKeys keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys[i] = {dat_row_key(rows[i]), static_cast<uint32_t>(i)};
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The rows once the whole list is read: a rom listed again under the same
// software or game name is left out, the first one kept. `order` is
// dat_sorted_keys of the rows. Only rows of one key are compared by their
// names, so a list that makes many keys alike costs no more than sorting it
// by name.
void dat_drop_duplicates(DatList& list, const DatKeys& order) {
  std::vector<DatRow>& rows = list.rows;
  std::vector<bool> again(rows.size(), false);
  std::vector<uint32_t> alike;
  for (size_t k = 0; k < order.size();) {
    size_t end = k + 1;
    while (end < order.size() && order[end].first == order[k].first) ++end;
    if (end - k > 1) {
      alike.clear();
      for (size_t j = k; j < end; ++j) alike.push_back(order[j].second);
      // In the list's order within each name, so the first is kept.
      std::stable_sort(alike.begin(), alike.end(), [&rows](uint32_t a, uint32_t b) {
        const int c = rows[a].software.compare(rows[b].software);
        return c != 0 ? c < 0 : rows[a].rom < rows[b].rom;
      });
      for (size_t j = 1; j < alike.size(); ++j) {
        const DatRow& prev = rows[alike[j - 1]];
        const DatRow& cur = rows[alike[j]];
        if (cur.software == prev.software && cur.rom == prev.rom) again[alike[j]] = true;
      }
    }
    k = end;
  }
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (again[i]) {
      if (list.duplicates++ == 0) list.first_duplicate_line = rows[i].line;
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

void dat_drop_duplicates(DatList& list) {
  dat_drop_duplicates(list, dat_sorted_keys(list.rows));
}

}  // namespace

bool DatReader::State::open() {
  XML_Parser p = XML_ParserCreate(nullptr);
  parser.reset(p);
  if (!p) {
    failed = true;
    error.reason = "out of memory";
    return false;
  }
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, dat_on_start, dat_on_end);
  XML_SetCharacterDataHandler(p, dat_on_text);
  XML_SetExternalEntityRefHandler(p, dat_on_external);
  XML_SetSkippedEntityHandler(p, dat_on_skipped);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kDatMaxAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kDatAmplificationFrom);
  return true;
}

DatReader::DatReader() : state_(std::make_unique<State>()) { (void)state_->open(); }

DatReader::~DatReader() = default;

namespace {

bool dat_parse(DatReader::State* s, const char* data, size_t size, bool last) {
  if (s->failed) return false;
  // XML_Parse takes an int length: a larger piece goes in parts.
  constexpr size_t kMaxPiece = 1u << 30;
  do {
    const size_t piece = std::min(size, kMaxPiece);
    const bool final_piece = last && piece == size;
    if (XML_Parse(s->parser.get(), data, static_cast<int>(piece), final_piece ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      if (!s->failed) {
        const XML_Error code = XML_GetErrorCode(s->parser.get());
        s->failed = true;
        s->error.line = s->line();
        s->error.reason = code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH ? "entities expand past the bound"
                                                                        : XML_ErrorString(code);
      }
      return false;
    }
    data += piece;
    size -= piece;
  } while (size > 0);
  return true;
}

}  // namespace

void DatReader::expect_size(uint64_t bytes) {
  // No rom takes fewer bytes than this: <rom name="a" size="1" crc="1"/>.
  constexpr uint64_t kSmallestRom = 32;
  state_->list.rows.reserve(static_cast<size_t>(std::min<uint64_t>(kDatMaxRoms, bytes / kSmallestRom + 1)));
}

bool DatReader::feed(const char* data, size_t size) {
  State* s = state_.get();
  if (s->failed) return false;
  if (size > kDatMaxBytes - s->fed) {
    s->failed = true;
    s->error.line = 0;
    s->error.reason = "larger than " + std::to_string(kDatMaxBytes) + " bytes";
    return false;
  }
  s->fed += size;
  return dat_parse(s, data, size, false);
}

bool DatReader::finish(DatList* list, DatError* error) {
  State* s = state_.get();
  if (!s->failed) (void)dat_parse(s, "", 0, true);
  if (s->failed) {
    *error = s->error;
    return false;
  }
  dat_drop_duplicates(s->list);
  *list = std::move(s->list);
  return true;
}

namespace {

// Pieces smaller than this are not worth a thread of their own.
constexpr uint64_t kDatMinPiece = 1u << 20;
// How far from its even share a cut looks for an entry to begin at.
constexpr size_t kDatCutWindow = 64u << 10;

// A list's bytes, whole in memory or in a file read where asked.
struct DatSource {
  std::string_view text;
  const platform::UniqueReadFile* file = nullptr;

  uint64_t size() const { return file ? (*file)->size : text.size(); }

  bool read(uint64_t at, uint64_t size, std::string* out) const {
    if (!file) {
      *out = std::string(text.substr(static_cast<size_t>(at), static_cast<size_t>(size)));
      return true;
    }
    out->resize(static_cast<size_t>(size));
    uint32_t got = 0;
    if (!platform::read_at(*file, at, out->data(), static_cast<uint32_t>(size), &got).ok()) return false;
    out->resize(got);
    return true;
  }
};

// One piece of a list, read by a parser of its own: the list's own prolog
// and root tag in front of it, and a close of the root after it unless it
// is the last, so that the parser sees a whole list. The piece ends cleanly
// between two entries only if that close is what ends the root.
struct DatPiece {
  const DatSource* source = nullptr;
  std::string_view prefix;
  std::string_view close;  // empty for the last piece
  uint64_t begin = 0;
  uint64_t end = 0;
  DatReader::State state;
  DatKeys keys;  // dat_sorted_keys of its rows, taken on the piece's thread
  bool read = false;  // the piece's bytes could all be had
  platform::Thread thread;

  void run() {
    if (!state.open()) return;
    constexpr uint64_t kSmallestRom = 32;
    // The first piece's rows become the list's: room for all of them (room
    // never filled is never touched).
    const uint64_t room = (prefix.empty() ? source->size() : end - begin) / kSmallestRom + 1;
    state.list.rows.reserve(static_cast<size_t>(std::min<uint64_t>(kDatMaxRoms, room)));
    if (!prefix.empty() && !dat_parse(&state, prefix.data(), prefix.size(), false)) return;
    if (!source->file) {
      if (!dat_parse(&state, source->text.data() + begin, static_cast<size_t>(end - begin), false)) return;
    } else {
      std::vector<char> buf(kDatFileChunk);
      for (uint64_t at = begin; at < end;) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buf.size(), end - at));
        uint32_t got = 0;
        if (!platform::read_at(*source->file, at, buf.data(), want, &got).ok() || got != want) return;
        at += got;
        if (!dat_parse(&state, buf.data(), got, false)) return;
      }
    }
    read = true;
    if (dat_parse(&state, close.data(), close.size(), true)) keys = dat_sorted_keys(state.list.rows);
    // The parser's buffers are not needed past here; the pieces' rows are
    // soon all held at once.
    state.parser.reset();
  }

  bool clean() const { return read && !state.failed && state.root_ended; }
};

void dat_piece_read(void* piece) { static_cast<DatPiece*>(piece)->run(); }

// `body` for every piece, the first on this thread and the others each on
// its own (or on this one after the first where no thread can be had).
void dat_on_threads(const std::vector<std::unique_ptr<DatPiece>>& parts, void (*body)(void*)) {
  for (size_t k = 1; k < parts.size(); ++k) {
    if (!platform::start_thread(body, parts[k].get(), &parts[k]->thread).ok()) parts[k]->thread = {};
  }
  body(parts[0].get());
  for (size_t k = 1; k < parts.size(); ++k) {
    if (parts[k]->thread.handle) {
      platform::join_thread(&parts[k]->thread);
    } else {
      body(parts[k].get());
    }
  }
}

// The list read by up to `pieces` parsers at once. False when it cannot be
// split safely or some piece did not read cleanly; the one parser then
// reads it, and says what is wrong with it where something is.
bool dat_read_split(const DatSource& source, uint64_t size, unsigned pieces, DatList* list) {
  std::string head;
  if (pieces < 2 || !source.read(0, std::min<uint64_t>(size, kDatCutWindow), &head)) return false;
  const DatProlog prolog = dat_read_prolog(head);
  if (!prolog.usable) return false;
  std::vector<std::string_view> words;
  if (prolog.root == "softwarelist") {
    words = {"software"};
  } else if (prolog.root == "datafile") {
    words = {"game", "machine"};
  } else {
    return false;
  }
  // Each cut at the first entry after its even share of the bytes.
  std::vector<uint64_t> cuts{prolog.root_end};
  std::string window;
  for (unsigned k = 1; k < pieces; ++k) {
    const uint64_t even = prolog.root_end + (size - prolog.root_end) * k / pieces;
    if (even <= cuts.back()) continue;
    if (!source.read(even, std::min<uint64_t>(kDatCutWindow, size - even), &window)) return false;
    size_t at = std::string_view::npos;
    for (std::string_view w : words) at = std::min(at, dat_find_tag(window, w));
    if (at != std::string_view::npos) cuts.push_back(even + at);
  }
  if (cuts.size() < 2) return false;
  cuts.push_back(size);

  const std::string_view prefix(head.data(), prolog.root_end);
  const std::string close = "</" + prolog.root + ">";
  std::vector<std::unique_ptr<DatPiece>> parts;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    auto part = std::make_unique<DatPiece>();
    part->source = &source;
    // The first piece is the list's own start.
    part->prefix = k == 0 ? std::string_view() : prefix;
    part->begin = k == 0 ? 0 : cuts[k];
    part->end = cuts[k + 1];
    part->close = k + 2 < cuts.size() ? std::string_view(close) : std::string_view();
    parts.push_back(std::move(part));
  }
  dat_on_threads(parts, dat_piece_read);
  size_t rows = 0;
  for (const auto& part : parts) {
    if (!part->clean()) return false;
    rows += part->state.list.rows.size();
  }
  if (rows > kDatMaxRoms) return false;

  // Each piece counted its lines from the prefix it was given; the list's
  // own lines run on from where the piece before it ended.
  const unsigned long prefix_line = 1 + dat_count_lines(prefix);
  DatList& first = parts[0]->state.list;
  DatList out;
  out.format = first.format;
  out.name = std::move(first.name);
  out.description = std::move(first.description);
  out.rows = std::move(first.rows);
  DatKeys keys = std::move(parts[0]->keys);
  keys.reserve(rows);
  std::vector<size_t> runs{0};
  unsigned long line = parts[0]->state.root_end_line;
  // The first piece's rows stay where they are, with room for all; the
  // others are moved in after them, each piece freed once it is taken, so
  // no row is held twice. (Moving them on the pieces' threads would need
  // every row made first, and the whole list held twice for a moment.)
  for (size_t k = 1; k < parts.size(); ++k) {
    DatPiece& part = *parts[k];
    DatReader::State& st = part.state;
    for (DatRow& r : st.list.rows) {
      r.line = r.line - prefix_line + line;
      out.rows.push_back(std::move(r));
    }
    std::vector<DatRow>().swap(st.list.rows);
    // The piece's keys, in the places its rows now have.
    runs.push_back(keys.size());
    const auto base = static_cast<uint32_t>(keys.size());
    for (const auto& [key, at] : part.keys) keys.emplace_back(key, base + at);
    DatKeys().swap(part.keys);
    if (st.header_name_seen) out.name = std::move(st.list.name);
    if (st.header_description_seen) out.description = std::move(st.list.description);
    line += st.root_end_line - prefix_line;
  }
  // The pieces' sorted keys merged two runs at a time.
  runs.push_back(keys.size());
  for (size_t width = 1; width + 1 < runs.size(); width *= 2) {
    for (size_t i = 0; i + width + 1 < runs.size(); i += 2 * width) {
      const size_t last = std::min(i + 2 * width, runs.size() - 1);
      std::inplace_merge(keys.begin() + static_cast<std::ptrdiff_t>(runs[i]),
                         keys.begin() + static_cast<std::ptrdiff_t>(runs[i + width]),
                         keys.begin() + static_cast<std::ptrdiff_t>(runs[last]));
    }
  }
  dat_drop_duplicates(out, keys);
  *list = std::move(out);
  return true;
}

bool dat_read_whole(const DatSource& source, DatList* list, DatError* error) {
  if (!source.file) {
    DatReader reader;
    (void)reader.feed(source.text.data(), source.text.size());
    return reader.finish(list, error);
  }
  const platform::UniqueReadFile& file = *source.file;
  DatReader reader;
  reader.expect_size(file->size);
  std::vector<char> buf(kDatFileChunk);
  uint64_t at = 0;
  platform::Status rc;
  for (;;) {
    uint32_t got = 0;
    rc = platform::read_at(file, at, buf.data(), static_cast<uint32_t>(buf.size()), &got);
    if (!rc.ok()) break;
    if (got == 0) break;
    at += got;
    if (!reader.feed(buf.data(), got)) break;
  }
  if (!rc.ok()) {
    *error = DatError{0, "cannot be read (" + platform::error_text(rc) + ")"};
    return false;
  }
  return reader.finish(list, error);
}

}  // namespace

bool read_dat_text(std::string_view text, DatList* list, DatError* error) {
  DatSource source;
  source.text = text;
  return dat_read_whole(source, list, error);
}

bool read_dat_text_split(std::string_view text, unsigned pieces, DatList* list, DatError* error, bool* split) {
  DatSource source;
  source.text = text;
  *split = text.size() <= kDatMaxBytes && dat_read_split(source, text.size(), pieces, list);
  return *split || dat_read_whole(source, list, error);
}

bool read_dat_file(const std::string& path, DatList* list, DatError* error) {
  platform::UniqueReadFile file;
  platform::Status rc = platform::open_read_file(path, &file);
  if (!rc.ok()) {
    *error = DatError{0, "cannot be read (" + platform::error_text(rc) + ")"};
    return false;
  }
  if (file->size > kDatMaxBytes) {
    *error = DatError{0, "larger than " + std::to_string(kDatMaxBytes) + " bytes"};
    return false;
  }
  DatSource source;
  source.file = &file;
  if (dat_read_split(source, file->size, dat_threads_for(file->size / kDatMinPiece), list)) return true;
  return dat_read_whole(source, list, error);
}

std::string dat_error_line(const std::string& file, const DatError& error) {
  std::string out = "Cannot use the list " + core::shown_name(file) + ": ";
  if (error.line != 0) out += "line " + std::to_string(error.line) + ": ";
  return out + core::shown_name(error.reason) + "\n";
}

std::string dat_duplicates_line(const std::string& file, const DatList& list) {
  if (list.duplicates == 0) return "";
  return "The list " + core::shown_name(file) + " names " + std::to_string(list.duplicates) +
         (list.duplicates == 1 ? " rom" : " roms") + " again (the first at line " +
         std::to_string(list.first_duplicate_line) + "); each is kept once\n";
}

}  // namespace database
