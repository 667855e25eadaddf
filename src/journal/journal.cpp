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


#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/deflate_codec.h"
#include "core/folder_path.h"
#include "core/message_log.h"
#include "journal/journal_format.h"
#include "journal/journal_internal.h"
#include "platform/platform.h"

namespace journal {
namespace {


std::string jn_path(Journal& j) { return j.start_dir + platform::kSep + journal_file_name(); }

bool jn_recording(Journal& j) { return j.open && !j.failed; }

// Lets the file and the lock go, and forgets the run.
void jn_close(Journal& j) { j = Journal{*j.log}; }

// A drive letter starts an absolute path only where the separator is a
// backslash; elsewhere "a:b" is a plain name.
bool jn_is_absolute(const std::string& p) {
  return (!p.empty() && p[0] == platform::kSep) || (platform::kSep == '\\' && p.size() > 1 && p[1] == ':');
}

void jn_fail(Journal& j) {
  if (j.failed) return;
  j.failed = true;
  j.log->mark_failure();
  if (j.stopped) {
    core::log_message(*j.log, "Cannot write the undo journal %s; this run stops moving files\n", journal_file_name());
  } else if (j.undo) {
    core::log_message(*j.log, "Cannot write the undo journal %s; start undo again to finish this one\n", journal_file_name());
  } else {
    core::log_message(*j.log, "Cannot write the undo journal %s; this run cannot be undone\n", journal_file_name());
  }
}

void jn_write(Journal& j, const JournalRecord& r) {
  if (!jn_recording(j)) return;
  std::string lines;
  lines.swap(j.pending);
  lines += format_record(r);
  if (!platform::append_bytes(j.file, lines.data(), lines.size()).ok()) {
    // Write-ahead: a move whose intent is not on record is not made.
    j.stopped = !j.undo;
    jn_fail(j);
  }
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
void jn_follow_cwd(Journal& j) {
  if (j.cwd_changes == platform::current_dir_changes()) return;
  j.cwd_changes = platform::current_dir_changes();
  if (!platform::get_current_dir(&j.cwd).ok()) j.cwd = j.start_dir;
  platform::FileIdentity here;
  j.cwd_volume = platform::file_identity(".", &here).ok() ? here.volume : 0;
  j.taken.clear();
  j.folders.clear();
  j.other_volume.clear();
}

// A path as the record keeps it: relative to the start folder, whatever
// folder the walk has made current.
std::string jn_record_path(Journal& j, const std::string& path) {
  if (jn_is_absolute(path)) return jn_tidy(path);
  const std::string rel = jn_tidy(path);
  jn_follow_cwd(j);
  const std::string& cwd = j.cwd;
  if (cwd == j.start_dir) return rel;
  const std::string& start = j.start_dir;
  if (cwd.size() > start.size() && cwd.compare(0, start.size(), start) == 0 && cwd[start.size()] == platform::kSep) {
    return cwd.substr(start.size() + 1) + platform::kSep + rel;
  }
  return cwd + platform::kSep + rel;
}

// Records each link to a folder that the recorded path `rec` passes, once a
// run, with the folder it leads to: the undo goes through a link only where
// the run went, and only while the link still leads there.
void jn_note_links(Journal& j, const std::string& rec) {
  if (jn_is_absolute(rec)) return;
  for (size_t cut = rec.find(platform::kSep); cut != std::string::npos; cut = rec.find(platform::kSep, cut + 1)) {
    const std::string folder = rec.substr(0, cut);
    if (!j.looked_at.insert(folder).second) continue;
    JournalRecord r;
    platform::FileIdentity id;
    if (!platform::is_folder_link(j.start_dir + platform::kSep + folder, &id)) continue;
    r.kind = RecordKind::kLink;
    r.run = j.run;
    r.to = folder;
    r.mark_volume = id.volume;
    r.mark_index = id.index;
    j.pending += format_record(r);
  }
}

uint32_t jn_intent(Journal& j, RecordKind kind, const std::string& from, const std::string& to) {
  JournalRecord r;
  r.kind = kind;
  r.run = j.run;
  r.seq = ++j.seq;
  if (!from.empty()) r.from = jn_record_path(j, from);
  r.to = jn_record_path(j, to);
  if (jn_recording(j)) jn_note_links(j, r.to);
  jn_write(j, r);
  return r.seq;
}

void jn_outcome(Journal& j, uint32_t run, uint32_t seq, bool done) {
  if (!jn_recording(j)) return;
  JournalRecord r;
  r.kind = done ? RecordKind::kDone : RecordKind::kFail;
  r.run = run;
  r.seq = seq;
  j.pending += format_record(r);
}

// The CRC-32 of a file's bytes; false when it cannot be read whole.
bool jn_crc_of(const std::string& path, uint32_t* crc) {
  uint64_t size = 0;
  return crc_of_stream(platform::open_file(path, "rb"), crc, &size);
}

// What identifies the file at `path` in a move's record, so that an undo
// moves back only that file: its size and identity, which a rename keeps;
// for a copy onto another file system, which makes a new file, its size and
// CRC-32 instead. Nothing when it cannot be told.
void jn_identify(const std::string& path, bool across, JournalRecord* r) {
  platform::FileIdentity id;
  if (!platform::identify_path(path, &r->mark_size, &id).ok()) return;
  if (across) {
    r->has_crc = jn_crc_of(path, &r->mark_crc);
    return;
  }
  r->marked = true;
  r->mark_volume = id.volume;
  r->mark_index = id.index;
}

uint32_t jn_move_intent(Journal& j, const std::string& from, const std::string& to, const std::string& identify, bool across) {
  JournalRecord r;
  r.kind = RecordKind::kMove;
  r.run = j.run;
  r.seq = ++j.seq;
  r.from = jn_record_path(j, from);
  r.to = jn_record_path(j, to);
  if (jn_recording(j)) jn_note_links(j, r.to);
  jn_identify(identify, across, &r);
  jn_write(j, r);
  return r.seq;
}

bool jn_start_here(Journal& j) {
  j = Journal{*j.log};
  if (!platform::get_current_dir(&j.start_dir).ok()) return false;
  return true;
}

// Whether a move to `to` may cross file systems: its folder lies on another
// one than the current folder, which holds the files the walk hands over.
// Asked once per folder.
bool jn_crosses_volume(Journal& j, const std::string& to) {
  const std::string folder = core::parent_folder(to);
  auto it = j.other_volume.find(folder);
  if (it != j.other_volume.end()) return it->second;
  platform::FileIdentity id;
  const bool other = platform::file_identity(folder, &id).ok() && id.volume != j.cwd_volume;
  j.other_volume.emplace(folder, other);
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
void jn_finish_previous(Journal& j, const std::vector<JournalRecord>& records, const JournalIndex& index,
                        const std::string& absolute_root) {
  auto last = std::find_if(index.runs.rbegin(), index.runs.rend(),
                           [](const RunInfo& info) { return !info.intents.empty(); });
  if (last == index.runs.rend()) return;
  const RunInfo& prev = *last;
  // Intents follow each other, so only the last one can have been cut short.
  const JournalRecord& r = records[prev.intents.back()];
  if (outcome_of(index, r.run, r.seq) != Outcome::kNone) return;
  std::string source;
  std::string copy;
  uint32_t source_run = r.run;  // whose records name the paths
  if (r.kind == RecordKind::kMove || r.kind == RecordKind::kTry) {
    // A try fails in the end, but it claims its source before it copies.
    source = r.from;
    copy = r.to;
  } else if (r.kind == RecordKind::kBack) {
    // An undo's move back: from the record's new name to its old one.
    const RunInfo* target = find_run(index, prev.of);
    if (!target) return;
    source_run = prev.of;
    for (size_t t : target->intents) {
      if (records[t].seq == r.of && records[t].kind == RecordKind::kMove) {
        source = records[t].to;
        copy = records[t].from;
      }
    }
  }
  if (source.empty()) return;
  // Both names are reached beneath the start folder: a journal that leads
  // through a link never makes this rename or remove anything.
  Place from;
  const RunLinks links = links_of(records, source_run);
  if (!find_place(source, j.start_dir, absolute_root, links, &from)) return;
  const bool reclaimed = restore_claim_at(*j.log, &from, source) == ClaimFate::kRestored;
  Place to;
  if (r.kind == RecordKind::kTry || !from.reached || from.facts.is_link ||
      !find_place(copy, j.start_dir, absolute_root, links, &to) || to.facts.is_link ||
      !is_leftover_copy(source, copy)) {
    if (reclaimed) {
      core::log_message(*j.log, "Took back the interrupted move of %s to %s\n", core::shown_name(source).c_str(),
                        core::shown_name(copy).c_str());
    }
    return;
  }
  if (!platform::remove_file_beneath(from.folder, from.name).ok()) return;
  core::log_message(*j.log, "Finished the interrupted move of %s to %s\n", core::shown_name(source).c_str(),
                    core::shown_name(copy).c_str());
  jn_outcome(j, r.run, r.seq, true);
}

// The runs a new run needs from the journal: the last one with intents,
// whose last move may want finishing, and the run it took back when it is
// an undo.
std::set<uint32_t> jn_last_runs(const JournalIndex& summary) {
  std::set<uint32_t> wanted;
  auto last = std::find_if(summary.runs.rbegin(), summary.runs.rend(),
                           [](const RunInfo& info) { return info.intent_count > 0; });
  if (last == summary.runs.rend()) return wanted;
  wanted.insert(last->run);
  if (last->is_undo) wanted.insert(last->of);
  return wanted;
}

}  // namespace

void say_locked_out(core::MessageLog& log) {
  core::log_message(log, "Another run is working in this folder; this one stops\n");
  log.mark_failure();
}

ClaimFate restore_claim(core::MessageLog& log, const std::string& source) {
  const platform::Status rc = platform::restore_move_claim(source);
  if (rc.ok()) return ClaimFate::kRestored;
  if (!rc.is(platform::kErrAlreadyExists)) return ClaimFate::kNone;
  core::log_message(log, "Cannot take back the interrupted move of %s: the name is taken; the file stays as %s\n",
                    core::shown_name(source).c_str(), core::shown_name(platform::move_claim_path(source)).c_str());
  return ClaimFate::kKept;
}

bool has_claim(const std::string& source) { return path_exists(platform::move_claim_path(source)); }

ClaimFate restore_claim_at(core::MessageLog& log, Place* at, const std::string& source) {
  const std::string claim = platform::move_claim_path(at->name);
  platform::NameFacts facts;
  if (!platform::name_facts(at->folder, claim, &facts).ok() || !facts.exists || facts.is_dir) {
    return ClaimFate::kNone;
  }
  const platform::Status rc = platform::move_beneath(at->folder, claim, at->folder, at->name);
  if (rc.ok()) {
    at->reached = platform::name_facts(at->folder, at->name, &at->facts).ok();
    return ClaimFate::kRestored;
  }
  if (!rc.is(platform::kErrAlreadyExists)) return ClaimFate::kNone;
  core::log_message(log, "Cannot take back the interrupted move of %s: the name is taken; the file stays as %s\n",
                    core::shown_name(source).c_str(), core::shown_name(platform::move_claim_path(source)).c_str());
  return ClaimFate::kKept;
}

bool crc_of_stream(std::FILE* f, uint32_t* crc, uint64_t* size) {
  if (!f) return false;
  uint32_t sum = 0;
  std::vector<unsigned char> buf(65536);
  size_t n = 0;
  *size = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    sum = core::crc32_update(sum, buf.data(), n);
    *size += n;
  }
  const bool whole = !std::ferror(f);
  std::fclose(f);
  *crc = sum;
  return whole;
}

RunLinks links_of(const std::vector<JournalRecord>& records, uint32_t run) {
  RunLinks links;
  for (const JournalRecord& r : records) {
    if (r.kind != RecordKind::kLink || r.run != run) continue;
    platform::FileIdentity id;
    id.volume = r.mark_volume;
    id.index = r.mark_index;
    auto it = links.to.emplace(r.to, id).first;
    if (it->second.volume != id.volume || it->second.index != id.index) links.doubtful.insert(r.to);
  }
  return links;
}

Place::~Place() {
  folder.reset();
  while (!held.empty()) held.pop_back();
}

namespace {

// Opens `dir` (relative levels) beneath `base`, passing only the links in
// `links`: each is followed only while it leads to the folder it led to when
// its run recorded it. `prefix` is what `dir` is below in the record's terms.
platform::Status jn_open_through(const platform::BeneathFolder& base, const std::string& prefix, const std::string& dir,
                    const RunLinks& links, Place* out) {
  const platform::Status rc = platform::open_beneath_from(base, dir, &out->folder);
  if (!rc.is(platform::kErrLink)) return rc;
  for (size_t cut = 0; cut <= dir.size(); ++cut) {
    if (cut != dir.size() && dir[cut] != platform::kSep) continue;
    const std::string link = prefix + dir.substr(0, cut);
    auto it = links.to.find(link);
    if (it == links.to.end() || links.doubtful.count(link)) continue;
    const std::string segment = dir.substr(0, cut);
    const size_t up = segment.find_last_of(platform::kSep);
    const std::string parent = up == std::string::npos ? std::string() : segment.substr(0, up);
    const std::string name = up == std::string::npos ? segment : segment.substr(up + 1);
    out->held.emplace_back();
    if (!platform::open_beneath_from(base, parent, &out->held.back()).ok()) return rc;
    const platform::BeneathFolder& above = out->held.back();
    out->held.emplace_back();
    platform::FileIdentity now;
    if (!platform::open_link_beneath(above, name, &out->held.back()).ok() ||
        !platform::folder_identity(out->held.back(), &now).ok() || now.volume != it->second.volume ||
        now.index != it->second.index) {
      return rc;
    }
    if (cut == dir.size()) {
      // The folder is the link's own: opened again as the place's folder.
      return platform::open_beneath_from(out->held.back(), std::string(), &out->folder);
    }
    return jn_open_through(out->held.back(), link + platform::kSep, dir.substr(cut + 1), links, out);
  }
  return rc;
}

}  // namespace

bool find_place(const std::string& path, const std::string& start, const std::string& absolute_root,
                const RunLinks& links, Place* out) {
  std::string base = start;
  std::string rel = path;
  if (jn_is_absolute(path)) {
    // Only the temporary folder's own files: the reader let no other
    // absolute path through, and this holds whoever calls.
    if (absolute_root.empty() || path.size() <= absolute_root.size() ||
        path.compare(0, absolute_root.size(), absolute_root) != 0) {
      out->refused = platform::Status::from_code(platform::kErrOutside);
      out->error = out->refused;
      return false;
    }
    base = absolute_root.substr(0, absolute_root.size() - 1);
    rel = path.substr(absolute_root.size());
  }
  const size_t cut = rel.find_last_of(platform::kSep);
  out->name = cut == std::string::npos ? rel : rel.substr(cut + 1);
  out->held.emplace_back();
  platform::Status rc = platform::open_beneath(base, std::string(), &out->held.back());
  if (rc.ok()) {
    // Links are recorded for the start folder's paths only.
    const RunLinks none;
    rc = jn_open_through(out->held.back(), std::string(), cut == std::string::npos ? std::string() : rel.substr(0, cut),
                         jn_is_absolute(path) ? none : links, out);
  }
  if (rc.is(platform::kErrLink) || rc.is(platform::kErrOutside)) out->refused = rc;
  out->error = rc;
  if (!rc.ok()) return false;
  out->reached = platform::name_facts(out->folder, out->name, &out->facts).ok();
  return out->reached;
}

const char* place_refusal(platform::Status refused) {
  return refused.is(platform::kErrLink) ? "it leads through a link" : "it leads out of its folder";
}

bool path_exists(const std::string& path) {
  platform::DirEntry facts;
  return platform::stat_path(path, &facts).ok();
}

bool listed_exactly(const std::string& path) {
  const size_t cut = path.find_last_of(platform::kSep);
  const std::string folder = core::parent_folder(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::vector<platform::DirEntry> entries;
  if (!platform::list_folder(folder, &entries).ok()) return false;
  for (const platform::DirEntry& e : entries) {
    if (e.name == name) return true;
  }
  return false;
}

bool one_entry(const std::string& a, const std::string& b) {
  if (a == b) return true;
  platform::FileIdentity ia;
  platform::FileIdentity ib;
  if (!platform::file_identity(a, &ia).ok() || !platform::file_identity(b, &ib).ok()) return false;
  if (ia.volume != ib.volume || ia.index != ib.index) return false;
  return !(listed_exactly(a) && listed_exactly(b));
}

bool is_leftover_copy(const std::string& source, const std::string& copy) {
  platform::DirEntry s;
  platform::DirEntry c;
  if (!platform::stat_path(source, &s).ok() || !platform::stat_path(copy, &c).ok()) return false;
  if (s.is_dir || c.is_dir) return false;
  platform::FileIdentity a;
  platform::FileIdentity b;
  if (!platform::file_identity(source, &a).ok() || !platform::file_identity(copy, &b).ok()) {
    return false;
  }
  // One file under two spellings of one name is no copy: removing either
  // name would remove the file.
  if (a.volume == b.volume) return a.index == b.index && !one_entry(source, copy);
  return s.size == c.size && jn_same_bytes(source, copy);
}

namespace {

// Longer than any record the program writes (a command line included): a
// longer line is junk, passed over without being held whole.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kShownRefusals = 10;

// Reads the journal at `path` line by line, handing each record that fits to
// `keep`; the first refusals go to `messages` (when given), the rest are
// counted in `*more`. False when the file cannot be opened or read.
template <typename Keep>
bool jn_scan(const std::string& path, const std::string& absolute_root, Keep keep, std::vector<std::string>* messages,
             uint64_t* more) {
  std::FILE* f = platform::open_file(path, "rb");
  if (!f) return false;
  RecordReader reader(absolute_root);
  std::string line;
  std::string refusal;
  bool too_long = false;
  uint32_t line_no = 0;
  auto refuse = [&](std::string text) {
    if (!messages) return;
    if (messages->size() < kShownRefusals) {
      messages->push_back(std::move(text));
    } else {
      ++*more;
    }
  };
  auto finish_line = [&]() {
    ++line_no;
    JournalRecord r;
    if (too_long) {
      // Too long for any record: refused as the reader refuses any line that
      // is none.
      (void)reader.take("-", line_no, &r, &refusal);
      refuse(refusal);
    } else if (reader.take(line, line_no, &r, &refusal)) {
      keep(std::move(r));
    } else if (!refusal.empty()) {
      refuse(refusal);
    }
    line.clear();
    too_long = false;
  };
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    size_t start = 0;
    while (start < n) {
      const void* nl = std::memchr(buf + start, '\n', n - start);
      const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf) : n;
      if (!too_long) {
        if (line.size() + (end - start) > kMaxLine) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(buf + start, end - start);
        }
      }
      if (!nl) break;
      finish_line();
      start = end + 1;
    }
  }
  const bool read_whole = !std::ferror(f);
  std::fclose(f);
  if (!read_whole) return false;
  if (!line.empty() || too_long) refuse(RecordReader::cut_short(line_no + 1));
  return true;
}

}  // namespace

bool load_journal(const std::string& absolute_root, std::set<uint32_t> (*choose)(const JournalIndex& summary),
                  JournalIndex* summary, std::vector<JournalRecord>* records, JournalIndex* index,
                  std::vector<std::string>* messages) {
  std::string cwd;
  if (!platform::get_current_dir(&cwd).ok()) return false;
  const std::string path = cwd + platform::kSep + journal_file_name();
  // Two passes, so that only the records of the runs that matter are held:
  // the first tells the runs apart, the second keeps the chosen ones'.
  *summary = JournalIndex{};
  uint64_t more = 0;
  size_t count = 0;
  auto add_to_summary = [&](JournalRecord&& r) { index_add(r, count++, true, summary); };
  if (!jn_scan(path, absolute_root, add_to_summary, messages, &more)) return false;
  if (more > 0 && messages) {
    char line[96];
    std::snprintf(line, sizeof line, ": %llu more lines passed over\n", static_cast<unsigned long long>(more));
    messages->push_back(journal_file_name() + std::string(line));
  }
  const std::set<uint32_t> wanted = choose(*summary);
  records->clear();
  *index = JournalIndex{};
  auto keep_wanted = [&](JournalRecord&& r) {
    // A back record is its undo's; every other belongs to its own run.
    if (wanted.count(r.run) == 0) return;
    index_add(r, records->size(), false, index);
    records->push_back(std::move(r));
  };
  if (!jn_scan(path, absolute_root, keep_wanted, nullptr, &more)) return false;
  return true;
}

bool journal_is_link(const std::string& start) {
  platform::UniqueBeneathFolder here;
  platform::NameFacts facts;
  return platform::open_beneath(start, std::string(), &here).ok() &&
         platform::name_facts(here, journal_file_name(), &facts).ok() && facts.is_link;
}

bool begin_run(Journal& j, std::string_view mode, const std::vector<std::string>& args, const std::string& absolute_root) {
  // A journal that is a link would have the run write wherever it leads.
  if (!jn_start_here(j) || journal_is_link(j.start_dir) ||
      !platform::open_append(jn_path(j), &j.file).ok()) {
    j.open = true;
    jn_fail(j);
    return true;
  }
  j.have_file = true;
  j.open = true;
  // The journal itself is the lock, so no other file appears in the
  // collection; a file system without locks leaves the run unlocked.
  if (platform::lock_file(jn_path(j), &j.lock).is(platform::kErrLocked)) {
    say_locked_out(*j.log);
    jn_close(j);
    return false;
  }
  // Read under the lock: the run numbers in it are all the ones there are.
  JournalIndex summary;
  std::vector<JournalRecord> records;
  JournalIndex index;
  // A damaged journal is the undo's to report.
  // A journal that is there but cannot be read would make the run numbers
  // clash with the ones in it, so nothing is added to it.
  if (!load_journal(absolute_root, jn_last_runs, &summary, &records, &index, nullptr) ||
      summary.last_run == 0xFFFFFFFFu) {
    jn_fail(j);
    return true;
  }
  j.run = summary.last_run + 1;
  JournalRecord header = jn_header(RecordKind::kRun, j.run, args);
  header.mode = mode;
  // The folder's identity beside its header, in the same write: a journal
  // carried to another folder is then known for what it is.
  platform::FileIdentity here;
  if (platform::file_identity(j.start_dir, &here).ok()) {
    j.pending = format_record(header);
    JournalRecord where;
    where.kind = RecordKind::kWhere;
    where.run = j.run;
    where.mark_volume = here.volume;
    where.mark_index = here.index;
    jn_write(j, where);
  } else {
    jn_write(j, header);
  }
  jn_finish_previous(j, records, index, absolute_root);
  return true;
}

bool begin_undo(Journal& j, uint32_t run, uint32_t of, const std::vector<std::string>& args) {
  if (!jn_start_here(j)) return false;
  j.undo = true;
  if (run == 0 || !platform::open_append(jn_path(j), &j.file).ok()) {
    core::log_message(*j.log, "Cannot write the undo journal %s; nothing was undone\n", journal_file_name());
    j.log->mark_failure();
    j = Journal{*j.log};
    return false;
  }
  j.have_file = true;
  j.open = true;
  j.run = run;
  JournalRecord header = jn_header(RecordKind::kUndo, run, args);
  header.of = of;
  const std::string line = format_record(header);
  if (!platform::append_bytes(j.file, line.data(), line.size()).ok()) {
    core::log_message(*j.log, "Cannot write the undo journal %s; nothing was undone\n", journal_file_name());
    j.log->mark_failure();
    j = Journal{*j.log};
    return false;
  }
  return true;
}

uint32_t note_back(Journal& j, uint32_t record_seq) {
  if (!jn_recording(j)) return 0;
  JournalRecord r;
  r.kind = RecordKind::kBack;
  r.run = j.run;
  r.seq = ++j.seq;
  r.of = record_seq;
  jn_write(j, r);
  return r.seq;
}

void end_run(Journal& j) {
  if (!j.open) return;
  if (j.have_file) {
    JournalRecord r;
    r.run = j.run;
    if (!j.failed) {
      r.kind = RecordKind::kEnd;
      jn_write(j, r);
    } else {
      // Best effort: the undo then knows this run's records are not whole.
      r.kind = RecordKind::kLost;
      const std::string line = "\n" + format_record(r);
      (void)platform::append_bytes(j.file, line.data(), line.size());
    }
    (void)platform::sync_append(j.file);
  }
  j = Journal{*j.log};
}

namespace {

platform::Status jn_not_recorded() { return platform::Status::from_code(kErrNotRecorded); }

// The walk may meet the journal itself (an extension list that takes every
// name); it stays, or the rest of the run would be written elsewhere.
bool jn_is_own_journal(Journal& j, const std::string& from) {
  const std::string_view own = journal_file_name();
  return from.size() >= own.size() && from.compare(from.size() - own.size(), own.size(), own) == 0 &&
         jn_record_path(j, from) == own;
}

// A preview's change, made in the view and said; the journal of the run it
// shows stays where it is, as there.
platform::Status jn_preview_move(Journal& j, const std::string& from, const std::string& to) {
  if (jn_is_own_journal(j, from)) return platform::Status::from_code(platform::kErrAccessDenied);
  const platform::Status rc = platform::move_file(from, to);
  if (rc.ok()) {
    core::log_message(*j.log, "Would move %s to %s\n", core::shown_name(jn_record_path(j, from)).c_str(),
                      core::shown_name(jn_record_path(j, to)).c_str());
  }
  return rc;
}

platform::Status jn_preview_dir(Journal& j, const std::string& path) {
  const platform::Status rc = platform::make_dir(path);
  if (rc.ok()) core::log_message(*j.log, "Would make folder %s\n", core::shown_name(jn_record_path(j, path)).c_str());
  return rc;
}

}  // namespace

void begin_preview(Journal& j, const std::string& start_dir) {
  j = Journal{*j.log};
  j.preview = true;
  j.start_dir = start_dir;
  platform::view_begin();
}

bool previewing(const Journal& j) { return j.preview; }

platform::Status move_file(Journal& j, const std::string& from, const std::string& to) {
  if (j.preview) return jn_preview_move(j, from, to);
  if (j.stopped) return jn_not_recorded();
  if (!jn_recording(j)) return platform::move_file(from, to);
  if (jn_is_own_journal(j, from)) return platform::Status::from_code(platform::kErrAccessDenied);
  jn_follow_cwd(j);
  const bool across = jn_crosses_volume(j, to);
  if (j.taken.count(to) || (across && path_exists(to))) {
    // Across file systems a move onto a name taken only until the platform
    // looks claims and copies first, and a crash can leave the claim and
    // that copy's temporary behind.
    if (across) (void)jn_intent(j, RecordKind::kTry, from, to);
    if (j.stopped) return jn_not_recorded();
    const platform::Status rc = platform::move_file(from, to);
    if (rc.ok()) {
      // Recorded after the fact: the file is at its new name already.
      jn_outcome(j, j.run, jn_move_intent(j, from, to, to, false), true);
      j.taken.erase(from);
    } else {
      j.taken.insert(to);
    }
    return rc;
  }
  const uint32_t seq = jn_move_intent(j, from, to, from, across);
  if (j.stopped) return jn_not_recorded();
  const platform::Status rc = platform::move_file(from, to);
  jn_outcome(j, j.run, seq, rc.ok());
  if (rc.ok()) {
    j.taken.erase(from);
    j.taken.insert(to);
  } else if (rc.is(platform::kErrAlreadyExists)) {
    j.taken.insert(to);
  }
  return rc;
}

platform::Status make_dir(Journal& j, const std::string& path) {
  if (j.preview) return jn_preview_dir(j, path);
  if (j.stopped) return jn_not_recorded();
  if (!jn_recording(j)) return platform::make_dir(path);
  jn_follow_cwd(j);
  // Folders are few and made once, so each is looked at before its intent:
  // an empty folder that was there before is never taken for one of ours.
  if (j.folders.count(path) || path_exists(path)) {
    const platform::Status rc = platform::make_dir(path);
    if (rc.ok()) jn_outcome(j, j.run, jn_intent(j, RecordKind::kDir, "", path), true);
    j.folders.insert(path);
    return rc;
  }
  const uint32_t seq = jn_intent(j, RecordKind::kDir, "", path);
  if (j.stopped) return jn_not_recorded();
  const platform::Status rc = platform::make_dir(path);
  jn_outcome(j, j.run, seq, rc.ok());
  if (rc.ok() || rc.is(platform::kErrAlreadyExists)) j.folders.insert(path);
  return rc;
}

uint32_t note_join(Journal& j, const std::string& path, const uint8_t* bytes, uint32_t size) {
  if (j.preview) {
    if (!path_exists(path)) core::log_message(*j.log, "Would write %s\n", core::shown_name(jn_record_path(j, path)).c_str());
    return 0;
  }
  if (!jn_recording(j) || path_exists(path)) return 0;
  JournalRecord r;
  r.kind = RecordKind::kJoin;
  r.run = j.run;
  r.seq = ++j.seq;
  r.to = jn_record_path(j, path);
  jn_note_links(j, r.to);
  r.size = size;
  r.crc = core::crc32_bytes(bytes, size);
  jn_write(j, r);
  return r.seq;
}

void note_outcome(Journal& j, uint32_t seq, platform::Status rc) {
  if (seq != 0) jn_outcome(j, j.run, seq, rc.ok());
}

Journal::~Journal() {
  file.reset();
  lock.reset();
}

}  // namespace journal
