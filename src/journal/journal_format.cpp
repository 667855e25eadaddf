// Formatting and strict reading of journal records. A reader that guesses at
// a damaged line could move a file on the strength of half a record, so a
// line is taken only when every field has exactly its form and it fits the
// records before it.
#include "journal/journal_format.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "platform/platform.h"

namespace journal {

// What the records read so far establish, to check each new one against.
struct ParseContext {
  std::map<uint32_t, std::pair<bool, uint32_t>> runs;  // run -> (is an undo, run it takes back)
  std::map<uint64_t, RecordKind> intents;              // (run, seq) -> kind
  // A second done or fail for the same intent is refused because its key is already in this set.
  std::set<uint64_t> settled;                          // intents with their done or fail
};

namespace {

// Separator inside records on every platform; the path checks below look for it, so they must see
// a path before it is turned back to the platform's form.
constexpr char kJournalSep = '/';

// The writer and the reader share this test, so they agree on what is escaped. Space splits
// fields, '%' opens an escape and '"' is kept for the mark of an empty argument; control bytes and
// those from 0x7F up are escaped too.
bool fmt_plain_byte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '%' && c != '\\' && c != '"'; }

std::string fmt_to_journal_form(std::string_view path) {
  std::string out(path);
  if (platform::kSep != kJournalSep) {
    for (char& c : out) {
      if (c == platform::kSep) c = kJournalSep;
    }
  }
  return out;
}

std::string fmt_to_platform_form(std::string path) {
  if (platform::kSep != kJournalSep) {
    for (char& c : path) {
      if (c == kJournalSep) c = platform::kSep;
    }
  }
  return path;
}

// Upper-case digits only, as escape_field writes them; "%2f" is therefore a broken escape.
int fmt_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of one escaped field; false for a raw byte that must have been
// escaped or a broken escape.
bool fmt_unescape(std::string_view field, std::string* out) {
  // On false, `out` holds whatever was decoded before the bad byte, so callers must drop it.
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c != '%') {
      if (!fmt_plain_byte(c)) return false;
      out->push_back(static_cast<char>(c));
      continue;
    }
    // Both digits must lie inside the field. In "a%20b" the '%' is at 1, the digits at 2 and 3,
    // the byte 0x20 is added, and the loop goes on at 'b'.
    if (i + 2 >= field.size()) return false;
    const int hi = fmt_hex_value(field[i + 1]);
    const int lo = fmt_hex_value(field[i + 2]);
    // Only the bytes that must be escaped are: one spelling per name.
    if (hi < 0 || lo < 0 || fmt_plain_byte(static_cast<unsigned char>(hi * 16 + lo))) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Decimal without sign or leading zeros, within 64 bits.
bool fmt_number64(std::string_view field, uint64_t* out) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer field cannot fit.
  if (field.empty() || field.size() > 20 || (field.size() > 1 && field[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a last digit 5 still fits, while for 6 the limit drops to
    // 1844674407370955160 and the number is refused.
    if (v > (~0ull - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// ... and within 32 bits.
bool fmt_number(std::string_view field, uint32_t* out) {
  uint64_t v = 0;
  if (!fmt_number64(field, &v) || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Run and record numbers start at 1; zero is refused, though `out` has then been set to it.
bool fmt_positive(std::string_view field, uint32_t* out) { return fmt_number(field, out) && *out != 0; }

bool fmt_crc(std::string_view field, uint32_t* out) {
  // Exactly eight lower-case digits, the form "%08x" writes. Eight digits fill 32 bits, so the
  // shifts below cannot overflow.
  if (field.size() != 8) return false;
  uint32_t v = 0;
  for (char c : field) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "dddd-dd-dd" or "dd:dd:dd": digits with the punctuation in its places.
bool fmt_shaped(std::string_view field, std::string_view shape) {
  if (field.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in the shape takes one digit and any other character only itself. Nothing checks the
    // calendar: "9999-99-99" has the right form.
    if (shape[i] == 'd' ? (field[i] < '0' || field[i] > '9') : field[i] != shape[i]) return false;
  }
  return true;
}

bool fmt_mode(std::string_view w) { return w == "rename" || w == "inplace" || w == "move" || w == "moveit"; }

bool fmt_is_absolute(std::string_view p) {
  if (!p.empty() && p[0] == kJournalSep) return true;
  return platform::kSep == '\\' && p.size() > 2 && p[1] == ':' && p[2] == kJournalSep;
}

// Levels without "", "." or "..": a path that cannot climb out of where it
// starts.
bool fmt_levels_stay(std::string_view p) {
  // Works on the '/' form. "a//b" and "a/" both hold an empty level and are refused, as is
  // "a/../b", even though it would end up inside.
  if (p.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = p.find(kJournalSep, start);
    const std::string_view level = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool fmt_path_allowed(std::string_view p, const std::string& root) {
  if (!fmt_is_absolute(p)) return fmt_levels_stay(p);
  // An absolute path must begin with the root byte for byte and go on past it; with no root, none
  // is accepted.
  if (root.empty() || p.size() <= root.size() || p.compare(0, root.size(), root) != 0) return false;
  // The root is expected to end in its separator: under "/t/" the path "/t/a/b" leaves "a/b", but
  // under "/t" it leaves "/a/b", whose first level is empty, and is refused.
  return fmt_levels_stay(p.substr(root.size()));
}

// Two spaces in a row, or one at either end, yield an empty field instead of being merged, so the
// caller can refuse the line. There is at least one field even for an empty line. The views point
// into `line`.
std::vector<std::string_view> fmt_split(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// kOutside is kept apart from kJunk only so that the refusal can say that a well-formed record
// names a forbidden path.
enum class LineVerdict { kGood, kJunk, kOutside };

// The fields of one line as a record, without looking at other lines.
LineVerdict fmt_read_line(std::string_view line, const std::string& root, JournalRecord* r) {
  const std::vector<std::string_view> f = fmt_split(line);
  for (std::string_view field : f) {
    if (field.empty()) return LineVerdict::kJunk;
  }
  const std::string_view kind = f[0];
  const size_t n = f.size();
  auto path = [&](std::string_view field, std::string* out) {
    return fmt_unescape(field, out) && !out->empty();
  };
  // Reads the date, the time and then any number of argument words, starting at field `at`. Words
  // are appended to r->args, so the record must come in empty.
  auto header = [&](size_t at) {
    if (n < at + 2 || !fmt_shaped(f[at], "dddd-dd-dd") || !fmt_shaped(f[at + 1], "dd:dd:dd")) return false;
    r->date = std::string(f[at]);
    r->time = std::string(f[at + 1]);
    for (size_t i = at + 2; i < n; ++i) {
      std::string word;
      // A bare "" stands for an empty argument and leaves `word` empty. It cannot be mistaken for
      // a real word, because a quote inside one is written as %22.
      if (f[i] != "\"\"" && (!fmt_unescape(f[i], &word) || word.empty())) return false;
      r->args.push_back(std::move(word));
    }
    return true;
  };
  // Stays false for an unknown kind, which makes the line junk. A junk line may leave `r` half
  // filled.
  bool ok = false;
  if (kind == "run") {
    r->kind = RecordKind::kRun;
    ok = n >= 5 && fmt_positive(f[1], &r->run) && fmt_mode(f[2]) && header(3);
    if (ok) r->mode = std::string(f[2]);
  } else if (kind == "undo") {
    r->kind = RecordKind::kUndo;
    ok = n >= 5 && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->of) && header(3);
  } else if (kind == "move" || kind == "try") {
    r->kind = kind == "move" ? RecordKind::kMove : RecordKind::kTry;
    // A move may say what it moves; journals of old do not.
    r->has_crc = n == 7 && kind == "move";
    // The field count alone tells the forms apart: 5 is a bare move, 7 adds size and checksum, 8
    // adds size, volume and index. Six fields fit none, and a try has only the bare form.
    r->marked = n == 8 && kind == "move";
    ok = (n == 5 || r->has_crc || r->marked) && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->seq) &&
         path(f[3], &r->from) && path(f[4], &r->to) && (n == 5 || fmt_number64(f[5], &r->mark_size)) &&
         (!r->has_crc || fmt_crc(f[6], &r->mark_crc)) &&
         (!r->marked || (fmt_number64(f[6], &r->mark_volume) && fmt_number64(f[7], &r->mark_index)));
  } else if (kind == "dir") {
    r->kind = RecordKind::kDir;
    ok = n == 4 && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->seq) && path(f[3], &r->to);
  } else if (kind == "join") {
    r->kind = RecordKind::kJoin;
    ok = n == 6 && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->seq) && path(f[3], &r->to) &&
         fmt_number(f[4], &r->size) && fmt_crc(f[5], &r->crc);
  } else if (kind == "back") {
    r->kind = RecordKind::kBack;
    // Here `of` is the number of a move within the run being taken back, not a run number as it is
    // in an undo header.
    ok = n == 4 && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->seq) && fmt_positive(f[3], &r->of);
  } else if (kind == "done" || kind == "fail") {
    r->kind = kind == "done" ? RecordKind::kDone : RecordKind::kFail;
    ok = n == 3 && fmt_positive(f[1], &r->run) && fmt_positive(f[2], &r->seq);
  } else if (kind == "link") {
    r->kind = RecordKind::kLink;
    r->marked = true;
    ok = n == 5 && fmt_positive(f[1], &r->run) && path(f[2], &r->to) && fmt_number64(f[3], &r->mark_volume) &&
         fmt_number64(f[4], &r->mark_index);
  } else if (kind == "where") {
    r->kind = RecordKind::kWhere;
    r->marked = true;
    ok = n == 4 && fmt_positive(f[1], &r->run) && fmt_number64(f[2], &r->mark_volume) &&
         fmt_number64(f[3], &r->mark_index);
  } else if (kind == "end" || kind == "lost") {
    r->kind = kind == "end" ? RecordKind::kEnd : RecordKind::kLost;
    ok = n == 2 && fmt_positive(f[1], &r->run);
  }
  if (!ok) return LineVerdict::kJunk;
  // Paths are checked after unescaping, so an escaped "%2E%2E" is no way round, and before the
  // change to platform form, since the checks split on '/'. An empty path means the kind has none.
  if (!r->from.empty() && !fmt_path_allowed(r->from, root)) return LineVerdict::kOutside;
  if (!r->to.empty() && !fmt_path_allowed(r->to, root)) return LineVerdict::kOutside;
  r->from = fmt_to_platform_form(std::move(r->from));
  r->to = fmt_to_platform_form(std::move(r->to));
  return LineVerdict::kGood;
}

// Run in the high half, record number in the low half, so no two pairs share a key: run 2, record
// 3 gives 0x0000000200000003.
uint64_t fmt_key(uint32_t run, uint32_t seq) { return (static_cast<uint64_t>(run) << 32) | seq; }

// Empty when the record fits the ones before it, else why it does not.
const char* fmt_fits(const JournalRecord& r, ParseContext* c) {
  // The context changes only when the record is accepted; a refused one leaves no trace, and later
  // records that lean on it are refused in turn.
  const auto run = c->runs.find(r.run);
  switch (r.kind) {
    case RecordKind::kRun:
      if (run != c->runs.end()) return "repeats a run number";
      c->runs[r.run] = {false, 0};
      return "";
    case RecordKind::kUndo: {
      if (run != c->runs.end()) return "repeats a run number";
      const auto target = c->runs.find(r.of);
      // The run taken back must have its header earlier in the journal and must not itself be an
      // undo.
      if (target == c->runs.end() || target->second.first) return "takes back no run";
      c->runs[r.run] = {true, r.of};
      return "";
    }
    case RecordKind::kMove:
    case RecordKind::kTry:
    case RecordKind::kDir:
    case RecordKind::kJoin:
    case RecordKind::kBack: {
      const bool wants_undo = r.kind == RecordKind::kBack;
      // Moves, tries, folders and joins belong to ordinary runs, and back records to undos; a
      // mix-up counts as belonging to no run.
      if (run == c->runs.end() || run->second.first != wants_undo) return "belongs to no run";
      if (wants_undo) {
        // The number is looked up in the run being taken back. If run 5 undoes run 4, "back 5 1 7"
        // needs record 7 of run 4 to be a move; a try, dir or join there does not count.
        const auto taken_back = c->intents.find(fmt_key(run->second.second, r.of));
        if (taken_back == c->intents.end() || taken_back->second != RecordKind::kMove) return "moves back no move";
      }
      // All kinds of intent in a run share one numbering. Back records are entered too, so that
      // their own done or fail finds an intent.
      if (!c->intents.emplace(fmt_key(r.run, r.seq), r.kind).second) return "repeats a record number";
      return "";
    }
    case RecordKind::kDone:
    case RecordKind::kFail: {
      // The intent is looked for first, so an outcome without one never enters the settled set.
      if (c->intents.count(fmt_key(r.run, r.seq)) == 0 || !c->settled.insert(fmt_key(r.run, r.seq)).second) {
        return "confirms no intent";
      }
      return "";
    }
    case RecordKind::kEnd:
    case RecordKind::kLost:
      return run == c->runs.end() ? "belongs to no run" : "";
    case RecordKind::kWhere:
    case RecordKind::kLink:
      // Unlike end and lost, these two are accepted for ordinary runs only, not for an undo.
      return run == c->runs.end() || run->second.first ? "belongs to no run" : "";
  }
  return "not a journal record";
}

std::string fmt_refusal(uint32_t line, const char* why) {
  char head[64];
  std::snprintf(head, sizeof head, " line %u: ", line);
  return std::string(journal_file_name()) + head + why + "; passed over\n";
}

void fmt_append_header_tail(const JournalRecord& r, std::string* out) {
  *out += ' ';
  *out += r.date;
  *out += ' ';
  *out += r.time;
  // An empty argument needs its "" mark: without it the line would hold an empty field, and the
  // reader would refuse the whole header.
  for (const std::string& a : r.args) {
    *out += ' ';
    *out += a.empty() ? std::string("\"\"") : escape_field(a);
  }
}

}  // namespace

const char* journal_file_name() { return "CoCoUndo.txt"; }

std::string escape_field(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Through unsigned char, since a plain char may be negative and would then index before kHex.
    // "a b" becomes "a%20b".
    const unsigned char c = static_cast<unsigned char>(ch);
    if (fmt_plain_byte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Separators are changed before escaping; a backslash separator would otherwise come out as %5C
// rather than '/'.
std::string escape_path(std::string_view path) { return escape_field(fmt_to_journal_form(path)); }

// The inverse of fmt_read_line; the two must change together. Mode, date and time go out
// unescaped, so they must already have the form the reader wants.
std::string format_record(const JournalRecord& r) {
  const std::string run = std::to_string(r.run);
  const std::string seq = std::to_string(r.seq);
  std::string out;
  switch (r.kind) {
    case RecordKind::kRun:
      out = "run " + run + ' ' + r.mode;
      fmt_append_header_tail(r, &out);
      break;
    case RecordKind::kUndo:
      out = "undo " + run + ' ' + std::to_string(r.of);
      fmt_append_header_tail(r, &out);
      break;
    case RecordKind::kMove:
    case RecordKind::kTry:
      out = std::string(r.kind == RecordKind::kMove ? "move " : "try ") + run + ' ' + seq + ' ' + escape_path(r.from) +
            ' ' + escape_path(r.to);
      if (r.kind == RecordKind::kMove && (r.marked || r.has_crc)) out += ' ' + std::to_string(r.mark_size);
      // The checksum wins when both marks are set: the line then has 7 fields and the volume and
      // index are not written.
      if (r.kind == RecordKind::kMove && r.has_crc) {
        char crc[9];
        // Eight digits and the terminating zero fill the buffer. The padding matters, as the
        // reader takes no shorter checksum.
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(r.mark_crc));
        out += ' ';
        out += crc;
      } else if (r.kind == RecordKind::kMove && r.marked) {
        out += ' ' + std::to_string(r.mark_volume) + ' ' + std::to_string(r.mark_index);
      }
      break;
    case RecordKind::kDir:
      out = "dir " + run + ' ' + seq + ' ' + escape_path(r.to);
      break;
    case RecordKind::kJoin: {
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(r.crc));
      out = "join " + run + ' ' + seq + ' ' + escape_path(r.to) + ' ' + std::to_string(r.size) + ' ' + crc;
      break;
    }
    case RecordKind::kBack:
      out = "back " + run + ' ' + seq + ' ' + std::to_string(r.of);
      break;
    case RecordKind::kDone:
      out = "done " + run + ' ' + seq;
      break;
    case RecordKind::kLink:
      out = "link " + run + ' ' + escape_path(r.to) + ' ' + std::to_string(r.mark_volume) + ' ' +
            std::to_string(r.mark_index);
      break;
    case RecordKind::kWhere:
      out = "where " + run + ' ' + std::to_string(r.mark_volume) + ' ' + std::to_string(r.mark_index);
      break;
    case RecordKind::kFail:
      out = "fail " + run + ' ' + seq;
      break;
    case RecordKind::kEnd:
      out = "end " + run;
      break;
    case RecordKind::kLost:
      out = "lost " + run;
      break;
  }
  // The line end is what makes the record whole: a last line without one is refused when read.
  out += '\n';
  return out;
}

// The root is kept in journal form because record paths are compared with it in that form.
RecordReader::RecordReader(const std::string& absolute_root)
    : root_(fmt_to_journal_form(absolute_root)), context_(new ParseContext) {}

RecordReader::~RecordReader() { delete context_; }

std::string RecordReader::cut_short(uint32_t line_no) {
  // A record is whole only with its line end; a cut one is never acted on.
  return fmt_refusal(line_no, "no line end");
}

// Lines must be given once each and in file order, as each is judged against those accepted before
// it. False with an empty `refusal` means a blank line, false with text a refused one; `r` is not
// to be used in either case.
bool RecordReader::take(std::string_view line, uint32_t line_no, JournalRecord* r, std::string* refusal) {
  refusal->clear();
  // A write that failed midway is followed by a line end of its own, so
  // the next record starts on a fresh line; the empty line says nothing.
  if (line.empty()) return false;
  *r = JournalRecord{};
  r->line = line_no;
  const LineVerdict verdict = fmt_read_line(line, root_, r);
  if (verdict != LineVerdict::kGood) {
    *refusal = fmt_refusal(
        line_no, verdict == LineVerdict::kOutside ? "names a path outside the collection" : "not a journal record");
    return false;
  }
  // Only a line that is good by itself gets this far, so a malformed one cannot alter the context.
  const char* why = fmt_fits(*r, context_);
  if (*why != '\0') {
    *refusal = fmt_refusal(line_no, why);
    return false;
  }
  return true;
}

void parse_journal(std::string_view text, const std::string& absolute_root,
                   std::vector<JournalRecord>* records, std::vector<std::string>* messages) {
  RecordReader reader(absolute_root);
  uint32_t line_no = 0;
  size_t start = 0;
  std::string refusal;
  while (start < text.size()) {
    // Blank and refused lines are counted too, so the number in a message matches the line in the
    // file.
    ++line_no;
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      messages->push_back(RecordReader::cut_short(line_no));
      return;
    }
    // A '\r' before the line end stays in the line, and no field form accepts it, so such a line
    // is refused.
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    JournalRecord r;
    if (reader.take(line, line_no, &r, &refusal)) {
      records->push_back(std::move(r));
    } else if (!refusal.empty()) {
      messages->push_back(refusal);
    }
  }
}

// Expects records that RecordReader accepted, in their order. `at` is the position the caller
// wants to find the record by. With `summary` only the per-run facts are kept: no intent positions
// and no outcomes.
void index_add(const JournalRecord& r, size_t at, bool summary, JournalIndex* out) {
  out->last_run = std::max(out->last_run, r.run);
  // Looked up afresh for each record, because adding a run can move the elements of `runs` and
  // leave an older pointer dangling.
  auto run_of = [&]() -> RunInfo* {
    auto it = out->run_at.find(r.run);
    return it == out->run_at.end() ? nullptr : &out->runs[it->second];
  };
  switch (r.kind) {
    case RecordKind::kRun:
    case RecordKind::kUndo: {
      RunInfo info;
      info.run = r.run;
      info.is_undo = r.kind == RecordKind::kUndo;
      info.of = r.of;
      info.header = at;
      // The size before the push is the position the new entry will have.
      out->run_at[r.run] = out->runs.size();
      out->runs.push_back(info);
      break;
    }
    case RecordKind::kMove:
    case RecordKind::kTry:
    case RecordKind::kDir:
    case RecordKind::kJoin:
    case RecordKind::kBack:
      if (RunInfo* info = run_of()) {
        // Intents are numbered from 1 up, one after the other.
        if (r.seq != info->intent_count + 1) info->gap = true;
        // Counts records, not numbers. For 1, 2, 4 the third record meets an expected 3 and sets
        // `gap`, which nothing here clears again.
        ++info->intent_count;
        if (!summary) info->intents.push_back(at);
      }
      break;
    case RecordKind::kDone:
    case RecordKind::kFail:
      // In a summary, outcome_of therefore answers kNone even for a confirmed intent.
      if (summary) break;
      out->outcomes[fmt_key(r.run, r.seq)] = r.kind == RecordKind::kDone ? Outcome::kDone : Outcome::kFailed;
      break;
    case RecordKind::kEnd:
      if (RunInfo* info = run_of()) info->ended = true;
      break;
    case RecordKind::kLost:
      if (RunInfo* info = run_of()) info->lost = true;
      break;
    case RecordKind::kLink:
      break;
    case RecordKind::kWhere:
      // A later where record of the same run replaces the earlier values.
      if (RunInfo* info = run_of()) {
        info->has_where = true;
        info->where_volume = r.mark_volume;
        info->where_index = r.mark_index;
      }
      break;
  }
}

void index_journal(const std::vector<JournalRecord>& records, JournalIndex* out) {
  *out = JournalIndex{};
  // Positions in the index are subscripts into `records`, so they hold only while that vector
  // keeps its order.
  for (size_t i = 0; i < records.size(); ++i) index_add(records[i], i, false, out);
}

Outcome outcome_of(const JournalIndex& index, uint32_t run, uint32_t seq) {
  auto it = index.outcomes.find(fmt_key(run, seq));
  // kNone means neither done nor fail was indexed, as after a stop between an intent and its
  // outcome.
  return it == index.outcomes.end() ? Outcome::kNone : it->second;
}

const RunInfo* find_run(const JournalIndex& index, uint32_t run) {
  auto it = index.run_at.find(run);
  // Null for an unknown run. The pointer goes into index.runs and may dangle once another run is
  // added.
  return it == index.run_at.end() ? nullptr : &index.runs[it->second];
}

}  // namespace journal
