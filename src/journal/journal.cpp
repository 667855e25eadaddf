// The journal writer and the hooks around the engine's moves. A record is
// one write of one whole line, so a killed process leaves every record it
// handed over whole and at most the one being written missing; the data is
// synced once at the end, so a run of thousands of moves pays for one sync.
//
// No intent is written for a move onto a name this run already knows to be
// taken (it made it, or a move onto it failed): that move fails and changes
// nothing, and the numbered-name search of the duplicates folder makes many
// of those. Every other move gets its intent first. A move onto another file
// system is the one kind that can stop between a whole copy and the removal
// of its source; for those the target is looked at first, so that an intent
// is written only for a free name and a stopped move is never confused with a
// file that was there before (a move onto a taken name there gets a "try"
// record instead: should the name come free before the platform's own look,
// it claims and copies before it fails, and a crash can leave the claim and
// that copy's temporary behind). The look never decides the move: the
// no-replace move does. Should a name come free between the look and the
// move, the move is recorded right after it.
//
// A move across file systems holds its source under a claim name while it
// copies (platform::move_claim_path). The name is made from the source's
// own, so the move's record already says where the file is, and a stop
// there is settled by giving the claim its name back before anything else:
// what is then on disk is what a stop of a move without a claim leaves.
#include "journal/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/message_log.h"
#include "core/run_state.h"
#include "journal/journal_format.h"
#include "journal/journal_internal.h"
#include "platform/platform.h"

namespace journal {
namespace {

struct JournalState {
  platform::AppendFile file;
  bool have_file = false;
  bool open = false;
  bool failed = false;  // a write failed: said once, nothing more is written
  bool undo = false;    // the journal of an undo
  uint32_t run = 0;
  uint32_t seq = 0;
  std::string start_dir;  // the current folder when the journal began
  // The current folder as last read, and its file system, kept until the
  // walk changes folders; the name caches below are relative to it.
  std::string cwd;
  uint64_t cwd_volume = 0;
  uint64_t cwd_changes = ~0ull;
  // Outcomes go out with the next record: one write instead of two per
  // move. A lost outcome only leaves its move unconfirmed, which the undo
  // judges from the disk.
  std::string pending;
  std::unordered_set<std::string> taken;    // names this run knows to be taken
  std::unordered_set<std::string> folders;  // folders this run knows to exist
  std::map<std::string, bool, std::less<>> other_volume;  // target folder -> on another file system
};
JournalState g_journal;

std::string jn_path() { return g_journal.start_dir + platform::kSep + journal_file_name(); }

bool jn_recording() { return g_journal.open && !g_journal.failed; }

// A drive letter starts an absolute path only where the separator is a
// backslash; elsewhere "a:b" is a plain name.
bool jn_is_absolute(const std::string& p) {
  return (!p.empty() && p[0] == platform::kSep) || (platform::kSep == '\\' && p.size() > 1 && p[1] == ':');
}

void jn_fail() {
  if (g_journal.failed) return;
  g_journal.failed = true;
  core::mark_run_failure();
  if (g_journal.undo) {
    core::log_message("Cannot write the undo journal %s; start undo again to finish this one\n", journal_file_name());
  } else {
    core::log_message("Cannot write the undo journal %s; this run cannot be undone\n", journal_file_name());
  }
}

void jn_write(const JournalRecord& r) {
  if (!jn_recording()) return;
  std::string lines;
  lines.swap(g_journal.pending);
  lines += format_record(r);
  if (platform::append_bytes(&g_journal.file, lines.data(), lines.size()) != platform::kOk) jn_fail();
}

// A header record (a run's or an undo's), stamped with the local date and
// time so the user can tell runs apart in a preview.
JournalRecord jn_header(RecordKind kind, uint32_t run, const std::vector<std::string>& args) {
  JournalRecord r;
  r.kind = kind;
  r.run = run;
  r.args = args;
  const std::time_t t = std::time(nullptr);
  const std::tm* tm = std::localtime(&t);
  char date[32] = "1970-01-01";
  char time[32] = "00:00:00";
  if (tm) {
    std::strftime(date, sizeof date, "%Y-%m-%d", tm);
    std::strftime(time, sizeof time, "%H:%M:%S", tm);
  }
  r.date = date;
  r.time = time;
  return r;
}

// The path without empty or "." levels ("CoCoRen//x", "./x"), which name
// the same file; the reader takes only paths without them.
std::string jn_tidy(const std::string& path) {
  std::string out;
  size_t start = 0;
  if (!path.empty() && path[0] == platform::kSep) {
    out += platform::kSep;
    start = 1;
  }
  while (start <= path.size()) {
    size_t end = path.find(platform::kSep, start);
    if (end == std::string::npos) end = path.size();
    const std::string level = path.substr(start, end - start);
    if (!level.empty() && level != ".") {
      if (!out.empty() && out.back() != platform::kSep) out += platform::kSep;
      out += level;
    }
    start = end + 1;
  }
  return out;
}

// Reads the current folder again once the walk has changed it.
void jn_follow_cwd() {
  if (g_journal.cwd_changes == platform::current_dir_changes()) return;
  g_journal.cwd_changes = platform::current_dir_changes();
  if (platform::get_current_dir(&g_journal.cwd) != platform::kOk) g_journal.cwd = g_journal.start_dir;
  platform::FileIdentity here;
  g_journal.cwd_volume = platform::file_identity(".", &here) == platform::kOk ? here.volume : 0;
  g_journal.taken.clear();
  g_journal.folders.clear();
  g_journal.other_volume.clear();
}

// A path as the record keeps it: relative to the start folder, whatever
// folder the walk has made current.
std::string jn_record_path(const std::string& path) {
  if (jn_is_absolute(path)) return jn_tidy(path);
  const std::string rel = jn_tidy(path);
  jn_follow_cwd();
  const std::string& cwd = g_journal.cwd;
  if (cwd == g_journal.start_dir) return rel;
  const std::string& start = g_journal.start_dir;
  if (cwd.size() > start.size() && cwd.compare(0, start.size(), start) == 0 && cwd[start.size()] == platform::kSep) {
    return cwd.substr(start.size() + 1) + platform::kSep + rel;
  }
  return cwd + platform::kSep + rel;
}

uint32_t jn_intent(RecordKind kind, const std::string& from, const std::string& to) {
  JournalRecord r;
  r.kind = kind;
  r.run = g_journal.run;
  r.seq = ++g_journal.seq;
  if (!from.empty()) r.from = jn_record_path(from);
  r.to = jn_record_path(to);
  jn_write(r);
  return r.seq;
}

void jn_outcome(uint32_t run, uint32_t seq, bool done) {
  if (!jn_recording()) return;
  JournalRecord r;
  r.kind = done ? RecordKind::kDone : RecordKind::kFail;
  r.run = run;
  r.seq = seq;
  g_journal.pending += format_record(r);
}

bool jn_open(uint32_t run, bool undo) {
  g_journal.run = run;
  g_journal.undo = undo;
  g_journal.seq = 0;
  g_journal.open = true;
  if (run == 0 || platform::open_append(jn_path(), &g_journal.file) != platform::kOk) {
    jn_fail();
    return false;
  }
  g_journal.have_file = true;
  return true;
}

bool jn_start_here() {
  g_journal = JournalState{};
  if (platform::get_current_dir(&g_journal.start_dir) != platform::kOk) return false;
  return true;
}

// Whether a move to `to` may cross file systems: its folder lies on another
// one than the current folder, which holds the files the walk hands over.
// Asked once per folder.
bool jn_crosses_volume(const std::string& to) {
  const size_t cut = to.find_last_of(platform::kSep);
  const std::string_view folder =
      cut == std::string::npos ? std::string_view(".") : std::string_view(to).substr(0, cut == 0 ? 1 : cut);
  auto it = g_journal.other_volume.find(folder);
  if (it != g_journal.other_volume.end()) return it->second;
  platform::FileIdentity id;
  const std::string name(folder);
  const bool other = platform::file_identity(name, &id) == platform::kOk && id.volume != g_journal.cwd_volume;
  g_journal.other_volume.emplace(name, other);
  return other;
}

bool jn_same_bytes(const std::string& a, const std::string& b) {
  std::FILE* fa = platform::open_file(a, "rb");
  if (!fa) return false;
  std::FILE* fb = platform::open_file(b, "rb");
  if (!fb) {
    std::fclose(fa);
    return false;
  }
  std::vector<char> bufa(65536);
  std::vector<char> bufb(65536);
  bool same = true;
  for (;;) {
    const size_t na = std::fread(bufa.data(), 1, bufa.size(), fa);
    const size_t nb = std::fread(bufb.data(), 1, bufb.size(), fb);
    if (na != nb || !std::equal(bufa.begin(), bufa.begin() + static_cast<long>(na), bufb.begin())) {
      same = false;
      break;
    }
    if (na < bufa.size()) {
      same = !std::ferror(fa) && !std::ferror(fb);
      break;
    }
  }
  std::fclose(fa);
  std::fclose(fb);
  return same;
}

// Finishes what the previous run left half done: a move whose copy is
// complete under the new name while the source is still there. Without this
// the walk would meet the source again and file it as a duplicate of itself.
// A run stopped before its first intent (perhaps while it finished this
// very move) changed nothing else, so the last run with intents is the one.
void jn_finish_previous(const std::vector<JournalRecord>& records, const JournalIndex& index) {
  auto last = std::find_if(index.runs.rbegin(), index.runs.rend(),
                           [](const RunInfo& info) { return !info.intents.empty(); });
  if (last == index.runs.rend()) return;
  const RunInfo& prev = *last;
  // Intents follow each other, so only the last one can have been cut short.
  const JournalRecord& r = records[prev.intents.back()];
  if (outcome_of(index, r.run, r.seq) != Outcome::kNone) return;
  std::string source;
  std::string copy;
  if (r.kind == RecordKind::kMove || r.kind == RecordKind::kTry) {
    // A try fails in the end, but it claims its source before it copies.
    source = r.from;
    copy = r.to;
  } else if (r.kind == RecordKind::kBack) {
    // An undo's move back: from the record's new name to its old one.
    const RunInfo* target = find_run(index, prev.of);
    if (!target) return;
    for (size_t t : target->intents) {
      if (records[t].seq == r.of && records[t].kind == RecordKind::kMove) {
        source = records[t].to;
        copy = records[t].from;
      }
    }
  }
  if (source.empty()) return;
  const bool reclaimed = restore_claim(source) == ClaimFate::kRestored;
  if (r.kind == RecordKind::kTry || !is_leftover_copy(source, copy)) {
    if (reclaimed) {
      core::log_message("Took back the interrupted move of %s to %s\n", core::shown_name(source).c_str(),
                        core::shown_name(copy).c_str());
    }
    return;
  }
  if (platform::remove_file(source) != platform::kOk) return;
  core::log_message("Finished the interrupted move of %s to %s\n", core::shown_name(source).c_str(),
                    core::shown_name(copy).c_str());
  jn_outcome(r.run, r.seq, true);
}

}  // namespace

ClaimFate restore_claim(const std::string& source) {
  const int rc = platform::restore_move_claim(source);
  if (rc == platform::kOk) return ClaimFate::kRestored;
  if (rc != platform::kErrAlreadyExists) return ClaimFate::kNone;
  core::log_message("Cannot take back the interrupted move of %s: the name is taken; the file stays as %s\n",
                    core::shown_name(source).c_str(), core::shown_name(platform::move_claim_path(source)).c_str());
  return ClaimFate::kKept;
}

bool has_claim(const std::string& source) { return path_exists(platform::move_claim_path(source)); }

bool path_exists(const std::string& path) {
  platform::DirEntry facts;
  return platform::stat_path(path, &facts) == platform::kOk;
}

bool listed_exactly(const std::string& path) {
  const size_t cut = path.find_last_of(platform::kSep);
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::vector<platform::DirEntry> entries;
  if (platform::list_folder(folder, &entries) != platform::kOk) return false;
  for (const platform::DirEntry& e : entries) {
    if (e.name == name) return true;
  }
  return false;
}

bool one_entry(const std::string& a, const std::string& b) {
  if (a == b) return true;
  platform::FileIdentity ia;
  platform::FileIdentity ib;
  if (platform::file_identity(a, &ia) != platform::kOk || platform::file_identity(b, &ib) != platform::kOk) return false;
  if (ia.volume != ib.volume || ia.index != ib.index) return false;
  return !(listed_exactly(a) && listed_exactly(b));
}

bool is_leftover_copy(const std::string& source, const std::string& copy) {
  platform::DirEntry s;
  platform::DirEntry c;
  if (platform::stat_path(source, &s) != platform::kOk || platform::stat_path(copy, &c) != platform::kOk) return false;
  if (s.is_dir || c.is_dir) return false;
  platform::FileIdentity a;
  platform::FileIdentity b;
  if (platform::file_identity(source, &a) != platform::kOk || platform::file_identity(copy, &b) != platform::kOk) {
    return false;
  }
  // One file under two spellings of one name is no copy: removing either
  // name would remove the file.
  if (a.volume == b.volume) return a.index == b.index && !one_entry(source, copy);
  return s.size == c.size && jn_same_bytes(source, copy);
}

bool load_journal(const std::string& absolute_root, std::vector<JournalRecord>* records, JournalIndex* index,
                  std::vector<std::string>* messages) {
  std::string cwd;
  if (platform::get_current_dir(&cwd) != platform::kOk) return false;
  std::FILE* f = platform::open_file(cwd + platform::kSep + journal_file_name(), "rb");
  if (!f) return false;
  std::string text;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool read_whole = !std::ferror(f);
  std::fclose(f);
  if (!read_whole) return false;
  parse_journal(text, absolute_root, records, messages);
  index_journal(*records, index);
  return true;
}

void begin_run(const char* mode, const std::vector<std::string>& args, const std::string& absolute_root) {
  if (!jn_start_here()) {
    g_journal.open = true;
    jn_fail();
    return;
  }
  std::vector<JournalRecord> records;
  JournalIndex index;
  std::vector<std::string> ignored;  // a damaged journal is the undo's to report
  const bool had = load_journal(absolute_root, &records, &index, &ignored);
  // A journal that is there but cannot be read would make the run numbers
  // clash with the ones in it, so nothing is added to it.
  if (!had && path_exists(jn_path())) {
    g_journal.open = true;
    jn_fail();
    return;
  }
  const uint32_t run = index.last_run == 0xFFFFFFFFu ? 0 : index.last_run + 1;
  if (!jn_open(run, false)) return;
  JournalRecord header = jn_header(RecordKind::kRun, run, args);
  header.mode = mode;
  jn_write(header);
  jn_finish_previous(records, index);
}

bool begin_undo(uint32_t run, uint32_t of, const std::vector<std::string>& args) {
  if (!jn_start_here()) return false;
  g_journal.undo = true;
  if (run == 0 || platform::open_append(jn_path(), &g_journal.file) != platform::kOk) {
    core::log_message("Cannot write the undo journal %s; nothing was undone\n", journal_file_name());
    core::mark_run_failure();
    g_journal = JournalState{};
    return false;
  }
  g_journal.have_file = true;
  g_journal.open = true;
  g_journal.run = run;
  JournalRecord header = jn_header(RecordKind::kUndo, run, args);
  header.of = of;
  const std::string line = format_record(header);
  if (platform::append_bytes(&g_journal.file, line.data(), line.size()) != platform::kOk) {
    core::log_message("Cannot write the undo journal %s; nothing was undone\n", journal_file_name());
    core::mark_run_failure();
    platform::close_append(&g_journal.file);
    g_journal = JournalState{};
    return false;
  }
  return true;
}

uint32_t note_back(uint32_t record_seq) {
  if (!jn_recording()) return 0;
  JournalRecord r;
  r.kind = RecordKind::kBack;
  r.run = g_journal.run;
  r.seq = ++g_journal.seq;
  r.of = record_seq;
  jn_write(r);
  return r.seq;
}

void end_run() {
  if (!g_journal.open) return;
  if (g_journal.have_file) {
    JournalRecord r;
    r.run = g_journal.run;
    if (!g_journal.failed) {
      r.kind = RecordKind::kEnd;
      jn_write(r);
    } else {
      // Best effort: the undo then knows this run's records are not whole.
      r.kind = RecordKind::kLost;
      const std::string line = "\n" + format_record(r);
      (void)platform::append_bytes(&g_journal.file, line.data(), line.size());
    }
    (void)platform::sync_append(&g_journal.file);
    platform::close_append(&g_journal.file);
  }
  g_journal = JournalState{};
}

int move_file(const std::string& from, const std::string& to) {
  if (!jn_recording()) return platform::move_file(from, to);
  // The walk may meet the journal itself (an extension list that takes every
  // name); it stays, or the rest of the run would be written elsewhere.
  const std::string_view own = journal_file_name();
  if (from.size() >= own.size() && from.compare(from.size() - own.size(), own.size(), own) == 0 &&
      jn_record_path(from) == own) {
    return platform::kErrAccessDenied;
  }
  jn_follow_cwd();
  const bool across = jn_crosses_volume(to);
  if (g_journal.taken.count(to) || (across && path_exists(to))) {
    // Across file systems a move onto a name taken only until the platform
    // looks claims and copies first, and a crash can leave the claim and
    // that copy's temporary behind.
    if (across) (void)jn_intent(RecordKind::kTry, from, to);
    const int rc = platform::move_file(from, to);
    if (rc == platform::kOk) {
      jn_outcome(g_journal.run, jn_intent(RecordKind::kMove, from, to), true);
      g_journal.taken.erase(from);
    } else {
      g_journal.taken.insert(to);
    }
    return rc;
  }
  const uint32_t seq = jn_intent(RecordKind::kMove, from, to);
  const int rc = platform::move_file(from, to);
  jn_outcome(g_journal.run, seq, rc == platform::kOk);
  if (rc == platform::kOk) {
    g_journal.taken.erase(from);
    g_journal.taken.insert(to);
  } else if (rc == platform::kErrAlreadyExists) {
    g_journal.taken.insert(to);
  }
  return rc;
}

int make_dir(const std::string& path) {
  if (!jn_recording()) return platform::make_dir(path);
  jn_follow_cwd();
  // Folders are few and made once, so each is looked at before its intent:
  // an empty folder that was there before is never taken for one of ours.
  if (g_journal.folders.count(path) || path_exists(path)) {
    const int rc = platform::make_dir(path);
    if (rc == platform::kOk) jn_outcome(g_journal.run, jn_intent(RecordKind::kDir, "", path), true);
    g_journal.folders.insert(path);
    return rc;
  }
  const uint32_t seq = jn_intent(RecordKind::kDir, "", path);
  const int rc = platform::make_dir(path);
  jn_outcome(g_journal.run, seq, rc == platform::kOk);
  if (rc == platform::kOk || rc == platform::kErrAlreadyExists) g_journal.folders.insert(path);
  return rc;
}

uint32_t note_join(const std::string& path, const uint8_t* bytes, uint32_t size) {
  if (!jn_recording() || path_exists(path)) return 0;
  JournalRecord r;
  r.kind = RecordKind::kJoin;
  r.run = g_journal.run;
  r.seq = ++g_journal.seq;
  r.to = jn_record_path(path);
  r.size = size;
  r.crc = static_cast<uint32_t>(::crc32(0L, bytes, static_cast<uInt>(size)));
  jn_write(r);
  return r.seq;
}

void note_outcome(uint32_t seq, int rc) {
  if (seq != 0) jn_outcome(g_journal.run, seq, rc == platform::kOk);
}

bool journal_open() { return g_journal.open; }

void reset_journal() {
  if (g_journal.have_file) platform::close_append(&g_journal.file);
  g_journal = JournalState{};
}

}  // namespace journal
