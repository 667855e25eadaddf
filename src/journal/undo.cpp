// Taking a run back. The records of the run are handled last to first; what
// each does is decided from the record, its outcome and what is on disk now,
// so an undo that was stopped midway and is started again finds every step
// it already took done (the file is back under its old name, the new name
// free) and goes on from there. The one step the disk alone cannot tell
// apart, a move back across file systems stopped between its copy and the
// removal of its source, is told by the undo's own intent record.
//
// Per move record (old name A, new name B):
//   B there, A free        move B back to A (no-replace)
//   A and B there          outcome unknown and B is A's leftover copy: remove
//                          B; outcome unknown otherwise: the move never
//                          happened; the move done: A is taken, B stays
//   A there, B free        never happened, or already back: nothing to do
//   neither there          the file is gone
//
// Every path is reached beneath the folder it belongs to, never through a
// link, and changed only through the folder so reached; a record whose path
// leads through a link or out of its folder is passed over whole. A file is
// moved back only when it is still the one the run left there (where the run
// recorded that), and never out of the temporary folder otherwise.
#include "journal/undo.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_path.h"
#include "core/message_log.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "journal/journal_internal.h"
#include "platform/platform.h"

namespace journal {
namespace {

// What a run of the undo knows and has done so far. A preview changes
// nothing on disk, so it keeps what the steps before would have changed in
// `imagined`, where later steps look first.
struct UndoPass {
  explicit UndoPass(core::MessageLog& run_log) : log(run_log), journal(run_log) {}

  core::MessageLog& log;
  bool preview = false;
  std::string start;  // the start folder
  std::string root;   // the temporary folder, with its separator
  RunLinks links;     // the links to folders the run's records pass through
  std::map<std::string, bool> imagined;  // path -> there after the steps so far
  // Names this undo (or an earlier, stopped one) moved a file back to: a
  // later record's own file, which an earlier move of the run may have
  // taken on from there, though a copy across file systems made it anew.
  std::set<std::string> brought_back;
  uint32_t restored = 0;
  uint32_t not_restored = 0;
  Journal journal;  // the undo's own records
};

bool undo_there(const UndoPass& u, const std::string& path, const Place& place) {
  auto it = u.imagined.find(path);
  return it != u.imagined.end() ? it->second : place.facts.exists;
}

// A leftover copy can only be judged from real files, and never through a
// link.
bool undo_leftover(const UndoPass& u, const std::string& source, const Place& s, const std::string& copy,
                   const Place& c) {
  if (u.imagined.count(source) || u.imagined.count(copy) || s.facts.is_link || c.facts.is_link) return false;
  return is_leftover_copy(source, copy);
}

// The record's path that cannot be reached safely is named, with the reason;
// false when there is none.
bool undo_passed_over(core::MessageLog& log, const std::string& path, const Place& place) {
  if (place.refused.ok()) return false;
  core::log_message(log, "Passed over the record of %s: %s\n", core::shown_name(path).c_str(), place_refusal(place.refused));
  return true;
}

void undo_say_restored(UndoPass* u, const std::string& old_name, const std::string& new_name) {
  core::log_message(u->log, u->preview ? "Would restore %s from %s\n" : "Restored %s from %s\n", core::shown_name(old_name).c_str(),
                    core::shown_name(new_name).c_str());
  ++u->restored;
  u->brought_back.insert(old_name);
  if (u->preview) {
    u->imagined[old_name] = true;
    u->imagined[new_name] = false;
  }
}

void undo_say_taken(UndoPass* u, const std::string& old_name, const std::string& new_name) {
  core::log_message(u->log, u->preview ? "Would not restore: %s stays, %s is taken\n" : "Not restored: %s stays, %s is taken\n",
                    core::shown_name(new_name).c_str(), core::shown_name(old_name).c_str());
  ++u->not_restored;
}

void undo_say_stays(UndoPass* u, const std::string& new_name, const char* why, uint32_t run) {
  core::log_message(u->log, u->preview ? "Would not restore: %s stays, %s run %u\n" : "Not restored: %s stays, %s run %u\n",
                    core::shown_name(new_name).c_str(), why, run);
  ++u->not_restored;
}

// Removes `path`, the second copy of a file that is whole under its other
// name.
void undo_drop_copy(UndoPass* u, const Place& copy, const std::string& old_name, const std::string& new_name) {
  if (!u->preview) {
    const platform::Status rc = platform::remove_file_beneath(copy.folder, copy.name);
    if (!rc.ok()) {
      core::log_message(u->log, "Not restored: %s stays (error %d)\n", core::shown_name(new_name).c_str(), rc.code());
      ++u->not_restored;
      return;
    }
  }
  undo_say_restored(u, old_name, new_name);
}

// How far an earlier, stopped undo got with one move: no intent to move it
// back, an intent without its outcome, or the move back done.
enum class BackState { kNone, kPending, kDone };

// A move across file systems stopped while it held its source under a
// claim name: the run's move of A (or an earlier undo's move back of B).
// Given its name back, the file stands where the cases below expect it; a
// preview only imagines that.
void undo_settle_claims(UndoPass* u, Place* at_a, Place* at_b, const std::string& a, const std::string& b,
                        BackState back) {
  const std::pair<Place*, const std::string*> sources[] = {{at_a, &a}, {at_b, &b}};
  for (const auto& [at, source] : sources) {
    if (source == &b && back == BackState::kNone) continue;
    if (!at->error.ok()) continue;
    if (!u->preview) {
      (void)restore_claim_at(u->log, at, *source);
    } else if (!undo_there(*u, *source, *at) && has_claim(*source)) {
      u->imagined[*source] = true;
    }
  }
}

bool undo_crc_matches(const Place& place, uint32_t want) {
  uint32_t crc = 0;
  uint64_t size = 0;
  return crc_of_stream(platform::open_file_beneath(place.folder, place.name), &crc, &size) && crc == want;
}

// True when what stands at the new name may go back: the file the run
// moved, where its record says what that was; without that (journals of
// old), only a name in the collection itself.
bool undo_may_move_back(UndoPass* u, const JournalRecord& r, const Place& b) {
  if (u->imagined.count(r.to) || u->brought_back.count(r.to)) return true;
  if (r.marked || r.has_crc) {
    const platform::NameFacts& now = b.facts;
    const bool same = now.size == r.mark_size &&
                      (r.marked ? now.id.volume == r.mark_volume && now.id.index == r.mark_index
                                : now.is_file && undo_crc_matches(b, r.mark_crc));
    if (same) return true;
    undo_say_stays(u, r.to, "it is not the file moved there by", r.run);
    return false;
  }
  if (!r.to.empty() && r.to[0] != platform::kSep && !(platform::kSep == '\\' && r.to.size() > 1 && r.to[1] == ':')) {
    return true;
  }
  undo_say_stays(u, r.to, "nothing shows it was put there by", r.run);
  return false;
}

void undo_move_record(UndoPass* u, const JournalRecord& r, Outcome outcome, BackState back) {
  const std::string& a = r.from;
  const std::string& b = r.to;
  // A record that leads out is passed over whatever became of it: nothing
  // it names is touched, not even a claim beside it.
  const bool settled = outcome == Outcome::kFailed || back == BackState::kDone;
  Place at_a;
  Place at_b;
  (void)find_place(a, u->start, u->root, u->links, &at_a);
  (void)find_place(b, u->start, u->root, u->links, &at_b);
  if (!at_a.refused.ok() || !at_b.refused.ok()) {
    if (!settled && (undo_passed_over(u->log, a, at_a) || undo_passed_over(u->log, b, at_b))) ++u->not_restored;
    return;
  }
  undo_settle_claims(u, &at_a, &at_b, a, b, back);
  if (settled) return;
  bool a_there = undo_there(*u, a, at_a);
  bool b_there = undo_there(*u, b, at_b);
  // A name changed only in letter case, where the file system ignores case:
  // both spellings find the one file, which is under the old name only when
  // the folder lists it so.
  if (a_there && b_there && !u->imagined.count(a) && !u->imagined.count(b) && one_entry(a, b)) {
    a_there = listed_exactly(a);
    b_there = !a_there;
  }
  // A stopped move back of ours: A is whole, B was not removed yet.
  if (back == BackState::kPending && a_there && b_there && undo_leftover(*u, b, at_b, a, at_a)) {
    undo_drop_copy(u, at_b, a, b);
    return;
  }
  if (b_there && !a_there) {
    if (!undo_may_move_back(u, r, at_b)) return;
    if (u->preview) {
      undo_say_restored(u, a, b);
      return;
    }
    platform::Status rc = at_a.error;
    if (rc.ok()) {
      const uint32_t seq = note_back(u->journal, r.seq);
      rc = platform::move_beneath(at_b.folder, at_b.name, at_a.folder, at_a.name);
      note_outcome(u->journal, seq, rc);
    }
    if (rc.ok()) {
      undo_say_restored(u, a, b);
    } else if (rc.is(platform::kErrAlreadyExists)) {
      undo_say_taken(u, a, b);
    } else {
      core::log_message(u->log, "Not restored: %s stays (error %d)\n", core::shown_name(b).c_str(), rc.code());
      ++u->not_restored;
    }
    return;
  }
  if (a_there && b_there) {
    if (outcome == Outcome::kDone) {
      undo_say_taken(u, a, b);
    } else if (undo_leftover(*u, a, at_a, b, at_b)) {
      // The move stopped after its copy got the new name: the copy goes.
      undo_drop_copy(u, at_b, a, b);
    }
    return;  // outcome unknown, B another file: the move never happened
  }
  if (!a_there && !b_there) {
    core::log_message(u->log, u->preview ? "Would not restore: %s is gone (it was %s)\n" : "Not restored: %s is gone (it was %s)\n",
                      core::shown_name(b).c_str(), core::shown_name(a).c_str());
    ++u->not_restored;
  }
}

void undo_dir_record(UndoPass* u, const JournalRecord& r, Outcome outcome) {
  if (outcome == Outcome::kFailed) return;
  Place dir;
  (void)find_place(r.to, u->start, u->root, u->links, &dir);
  if (undo_passed_over(u->log, r.to, dir)) return;
  if (u->preview || !undo_there(*u, r.to, dir) || !dir.facts.is_dir) return;
  const platform::Status rc = platform::remove_dir_beneath(dir.folder, dir.name);
  if (rc.ok()) return;
  platform::NameFacts now;
  if (platform::name_facts(dir.folder, dir.name, &now).ok() && !now.exists) return;
  std::vector<platform::DirEntry> inside;
  if (platform::list_folder(dir.folder->path + platform::kSep + dir.name, &inside).ok() && !inside.empty()) {
    core::log_message(u->log, "Folder %s stays: it is not empty\n", core::shown_name(r.to).c_str());
  } else {
    core::log_message(u->log, "Folder %s stays (error %d)\n", core::shown_name(r.to).c_str(), rc.code());
    u->log.mark_failure();
  }
}

bool undo_is_the_join(const JournalRecord& r, const Place& place) {
  if (!place.facts.is_file || place.facts.size != r.size) return false;
  uint32_t crc = 0;
  uint64_t total = 0;
  return crc_of_stream(platform::open_file_beneath(place.folder, place.name), &crc, &total) && total == r.size &&
         crc == r.crc;
}

void undo_join_record(UndoPass* u, const JournalRecord& r, Outcome outcome) {
  if (outcome == Outcome::kFailed) return;
  Place join;
  (void)find_place(r.to, u->start, u->root, u->links, &join);
  if (undo_passed_over(u->log, r.to, join) || !undo_there(*u, r.to, join)) return;
  if (!undo_is_the_join(r, join)) {
    core::log_message(u->log, "Joined file %s stays: its bytes are not the join's\n", core::shown_name(r.to).c_str());
    return;
  }
  if (u->preview) {
    core::log_message(u->log, "Would remove the joined file %s\n", core::shown_name(r.to).c_str());
  } else if (platform::remove_file_beneath(join.folder, join.name).ok()) {
    core::log_message(u->log, "Removed the joined file %s\n", core::shown_name(r.to).c_str());
  }
  if (u->preview) u->imagined[r.to] = false;
}

// The most recent run that moved something and is not undone yet. A run
// whose journal was not written whole is picked too, so that the undo says
// so instead of quietly taking back the run before it.
const RunInfo* undo_pick(const JournalIndex& summary) {
  std::set<uint32_t> completed;  // runs an undo took back whole
  for (const RunInfo& info : summary.runs) {
    if (info.is_undo && info.ended) completed.insert(info.of);
  }
  for (auto it = summary.runs.rbegin(); it != summary.runs.rend(); ++it) {
    if (it->is_undo || completed.count(it->run)) continue;
    if (it->intent_count == 0 && !it->lost) continue;
    return &*it;
  }
  return nullptr;
}

// The records an undo needs: the run it takes back and earlier undos of it.
std::set<uint32_t> undo_wanted(const JournalIndex& summary) {
  std::set<uint32_t> wanted;
  const RunInfo* target = undo_pick(summary);
  if (!target) return wanted;
  wanted.insert(target->run);
  for (const RunInfo& info : summary.runs) {
    if (info.is_undo && info.of == target->run) wanted.insert(info.run);
  }
  return wanted;
}

// The outcome of the intent at `at` of `info`. The intents of a run follow
// each other, each after the one before has returned, so one without its
// outcome that is not the last had failed; only the last can have been cut
// short by a crash.
Outcome undo_outcome(const std::vector<JournalRecord>& records, const JournalIndex& index, const RunInfo& info,
                     size_t at) {
  const JournalRecord& r = records[at];
  const Outcome o = outcome_of(index, r.run, r.seq);
  if (o == Outcome::kNone && at != info.intents.back()) return Outcome::kFailed;
  return o;
}

// How far earlier, stopped undos of `run` got with each of its moves.
std::map<uint32_t, BackState> undo_backs(const std::vector<JournalRecord>& records, const JournalIndex& index,
                                         uint32_t run, bool* stopped) {
  std::map<uint32_t, BackState> backs;
  *stopped = false;
  for (const RunInfo& info : index.runs) {
    if (!info.is_undo || info.of != run) continue;
    *stopped = true;
    for (size_t at : info.intents) {
      const JournalRecord& r = records[at];
      const Outcome o = undo_outcome(records, index, info, at);
      if (o == Outcome::kFailed) continue;
      BackState& state = backs[r.of];
      if (o == Outcome::kDone) {
        state = BackState::kDone;
      } else if (state == BackState::kNone) {
        state = BackState::kPending;
      }
    }
  }
  return backs;
}

std::string undo_command_line(const JournalRecord& header) {
  std::string words;
  for (const std::string& a : header.args) words += " " + core::shown_name(a);
  return words;
}

// A move across file systems stopped before its copy got the final name
// leaves a temporary of the platform's own kind in the target folder (for
// an undo's move back, in the old folder); they go first, as a run's first
// move into a folder removes them.
void undo_remove_temporaries(const UndoPass& u, const std::vector<JournalRecord>& records, const RunInfo& target) {
  std::map<std::string, std::string> folders;  // as recorded -> as reached
  for (size_t at : target.intents) {
    const JournalRecord& r = records[at];
    if (r.kind != RecordKind::kMove && r.kind != RecordKind::kTry) continue;
    for (const std::string* path : {&r.to, &r.from}) {
      // Only folders reached beneath their own: the record of any other is
      // passed over with its line.
      Place place;
      if (find_place(*path, u.start, u.root, u.links, &place)) {
        folders.emplace(core::parent_folder(*path), place.folder->path);
      }
    }
  }
  for (const auto& folder_pair : folders) {
    const std::string& folder = folder_pair.first;
    std::vector<std::string> removed;
    (void)platform::remove_move_temporaries(folder_pair.second, &removed);
    for (const std::string& name : removed) {
      core::log_message(u.log, "Removed unfinished copy %s\n", core::shown_name(folder + platform::kSep + name).c_str());
    }
  }
}

}  // namespace

int run_undo(core::MessageLog& log, bool preview, const std::vector<std::string>& args, const std::string& absolute_root) {
  UndoPass pass(log);
  pass.preview = preview;
  pass.root = absolute_root;
  if (!platform::get_current_dir(&pass.start).ok() || journal_is_link(pass.start)) {
    core::log_message(log, "Nothing to undo\n");
    return 0;
  }
  // An undo moves files like any run that does, so it waits for no one and
  // works alone; a preview changes nothing and takes no lock.
  platform::UniqueFileLock held;
  if (!preview && path_exists(journal_file_name()) &&
      platform::lock_file(pass.start + platform::kSep + journal_file_name(), &held).is(platform::kErrLocked)) {
    say_locked_out(log);
    return 0;
  }
  JournalIndex summary;
  std::vector<JournalRecord> records;
  JournalIndex index;
  std::vector<std::string> messages;
  const bool have = load_journal(absolute_root, undo_wanted, &summary, &records, &index, &messages);
  for (const std::string& m : messages) core::log_text(log, m);
  const RunInfo* picked = have ? undo_pick(summary) : nullptr;
  const RunInfo* target = picked ? find_run(index, picked->run) : nullptr;
  if (!target) {
    core::log_message(log, "Nothing to undo\n");
    return 0;
  }
  // A collection copied from elsewhere brings its journal, not its history.
  platform::FileIdentity here;
  if (picked->has_where && (!platform::file_identity(pass.start, &here).ok() ||
                            here.volume != picked->where_volume || here.index != picked->where_index)) {
    core::log_message(log, "Run %u of %s was made in another folder; it is not undone here\n", target->run,
                      journal_file_name());
    return 0;
  }
  const uint32_t undo_run = summary.last_run == 0xFFFFFFFFu ? 0 : summary.last_run + 1;
  // Every move of a run is recorded before it is made, so a run whose
  // records stop early is taken back as far as they go, and says so.
  const bool incomplete = picked->lost || picked->gap;
  pass.links = links_of(records, target->run);
  bool stopped = false;
  const std::map<uint32_t, BackState> backs = undo_backs(records, index, target->run, &stopped);
  for (size_t at : target->intents) {
    auto b = backs.find(records[at].seq);
    // A move back without its outcome found its old name free: whatever
    // stands there came back by it.
    if (records[at].kind == RecordKind::kMove && b != backs.end()) {
      pass.brought_back.insert(records[at].from);
    }
  }
  if (!preview && !begin_undo(pass.journal, undo_run, target->run, args)) {
    return 0;
  }

  const JournalRecord& header = records[target->header];
  const std::string words = undo_command_line(header);
  core::log_message(log, preview ? "Undo would take back run %u (%s %s):%s\n" : "Undoing run %u (%s %s):%s\n", target->run,
                    header.date.c_str(), header.time.c_str(), words.c_str());
  if (stopped) core::log_message(log, "The undo of run %u was stopped midway; this one finishes it\n", target->run);

  if (!preview) undo_remove_temporaries(pass, records, *target);
  for (auto it = target->intents.rbegin(); it != target->intents.rend(); ++it) {
    const JournalRecord& r = records[*it];
    const Outcome outcome = undo_outcome(records, index, *target, *it);
    switch (r.kind) {
      case RecordKind::kMove: {
        auto b = backs.find(r.seq);
        undo_move_record(&pass, r, outcome, b == backs.end() ? BackState::kNone : b->second);
        break;
      }
      case RecordKind::kTry: {
        // It failed, but a stop may have left its source claimed: while its
        // name is free, the claim beside it, reached beneath the start
        // folder, gets it back.
        Place at;
        if (!preview && find_place(r.from, pass.start, pass.root, pass.links, &at)) {
          (void)restore_claim_at(log, &at, r.from);
        }
        break;
      }
      case RecordKind::kDir:
        undo_dir_record(&pass, r, outcome);
        break;
      case RecordKind::kJoin:
        undo_join_record(&pass, r, outcome);
        break;
      default:
        break;
    }
  }
  const char* tail = incomplete ? "; the run's journal is incomplete" : "";
  core::log_message(log, preview ? "Undo of run %u would restore %u, and not restore %u%s\n"
                            : "Undo of run %u: %u restored, %u not restored%s\n",
                    target->run, pass.restored, pass.not_restored, tail);
  // Whatever kept a file from going back (a taken name, another file at the
  // new name, a record passed over) is a failure for the exit status.
  if (!preview && pass.not_restored > 0) log.mark_failure();
  if (!preview) end_run(pass.journal);
  return static_cast<int>(pass.restored);
}

}  // namespace journal
