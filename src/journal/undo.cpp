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
#include "journal/undo.h"

#include <zlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/run_state.h"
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
  bool preview = false;
  std::map<std::string, bool> imagined;  // path -> there after the steps so far
  uint32_t restored = 0;
  uint32_t not_restored = 0;
};

bool undo_there(const UndoPass& u, const std::string& path) {
  auto it = u.imagined.find(path);
  return it != u.imagined.end() ? it->second : path_exists(path);
}

// A leftover copy can only be judged from real files.
bool undo_leftover(const UndoPass& u, const std::string& source, const std::string& copy) {
  if (u.imagined.count(source) || u.imagined.count(copy)) return false;
  return is_leftover_copy(source, copy);
}

void undo_say_restored(UndoPass* u, const std::string& old_name, const std::string& new_name) {
  core::log_message(u->preview ? "Would restore %s from %s\n" : "Restored %s from %s\n", core::shown_name(old_name).c_str(),
                    core::shown_name(new_name).c_str());
  ++u->restored;
  if (u->preview) {
    u->imagined[old_name] = true;
    u->imagined[new_name] = false;
  }
}

void undo_say_taken(UndoPass* u, const std::string& old_name, const std::string& new_name) {
  core::log_message(u->preview ? "Would not restore: %s stays, %s is taken\n" : "Not restored: %s stays, %s is taken\n",
                    core::shown_name(new_name).c_str(), core::shown_name(old_name).c_str());
  ++u->not_restored;
  if (!u->preview) core::mark_run_failure();
}

// Removes `path`, the second copy of a file that is whole under its other
// name.
void undo_drop_copy(UndoPass* u, const std::string& path, const std::string& old_name, const std::string& new_name) {
  if (!u->preview) {
    const int rc = platform::remove_file(path);
    if (rc != platform::kOk) {
      core::log_message("Not restored: %s stays (error %d)\n", core::shown_name(new_name).c_str(), rc);
      ++u->not_restored;
      core::mark_run_failure();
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
void undo_settle_claims(UndoPass* u, const std::string& a, const std::string& b, BackState back) {
  for (const std::string* source : {&a, &b}) {
    if (source == &b && back == BackState::kNone) continue;
    if (!u->preview) {
      (void)restore_claim(*source);
    } else if (!u->imagined.count(*source) && !path_exists(*source) && has_claim(*source)) {
      u->imagined[*source] = true;
    }
  }
}

void undo_move_record(UndoPass* u, const JournalRecord& r, Outcome outcome, BackState back) {
  const std::string& a = r.from;
  const std::string& b = r.to;
  undo_settle_claims(u, a, b, back);
  if (outcome == Outcome::kFailed || back == BackState::kDone) return;
  bool a_there = undo_there(*u, a);
  bool b_there = undo_there(*u, b);
  // A name changed only in letter case, where the file system ignores case:
  // both spellings find the one file, which is under the old name only when
  // the folder lists it so.
  if (a_there && b_there && !u->imagined.count(a) && !u->imagined.count(b) && one_entry(a, b)) {
    a_there = listed_exactly(a);
    b_there = !a_there;
  }
  // A stopped move back of ours: A is whole, B was not removed yet.
  if (back == BackState::kPending && a_there && b_there && undo_leftover(*u, b, a)) {
    undo_drop_copy(u, b, a, b);
    return;
  }
  if (b_there && !a_there) {
    if (u->preview) {
      undo_say_restored(u, a, b);
      return;
    }
    const uint32_t seq = note_back(r.seq);
    const int rc = platform::move_file(b, a);
    note_outcome(seq, rc);
    if (rc == platform::kOk) {
      undo_say_restored(u, a, b);
    } else if (rc == platform::kErrAlreadyExists) {
      undo_say_taken(u, a, b);
    } else {
      core::log_message("Not restored: %s stays (error %d)\n", core::shown_name(b).c_str(), rc);
      ++u->not_restored;
      core::mark_run_failure();
    }
    return;
  }
  if (a_there && b_there) {
    if (outcome == Outcome::kDone) {
      undo_say_taken(u, a, b);
    } else if (undo_leftover(*u, a, b)) {
      // The move stopped after its copy got the new name: the copy goes.
      undo_drop_copy(u, b, a, b);
    }
    return;  // outcome unknown, B another file: the move never happened
  }
  if (!a_there && !b_there) {
    core::log_message(u->preview ? "Would not restore: %s is gone (it was %s)\n" : "Not restored: %s is gone (it was %s)\n",
                      core::shown_name(b).c_str(), core::shown_name(a).c_str());
    ++u->not_restored;
    if (!u->preview) core::mark_run_failure();
  }
}

void undo_dir_record(UndoPass* u, const JournalRecord& r, Outcome outcome) {
  if (outcome == Outcome::kFailed || u->preview || !undo_there(*u, r.to)) return;
  const int rc = platform::remove_dir(r.to);
  if (rc == platform::kOk || !path_exists(r.to)) return;
  std::vector<platform::DirEntry> inside;
  if (platform::list_folder(r.to, &inside) == platform::kOk && !inside.empty()) {
    core::log_message("Folder %s stays: it is not empty\n", core::shown_name(r.to).c_str());
  } else {
    core::log_message("Folder %s stays (error %d)\n", core::shown_name(r.to).c_str(), rc);
    core::mark_run_failure();
  }
}

bool undo_is_the_join(const JournalRecord& r) {
  platform::DirEntry facts;
  if (platform::stat_path(r.to, &facts) != platform::kOk || facts.is_dir || facts.size != r.size) return false;
  std::FILE* f = platform::open_file(r.to, "rb");
  if (!f) return false;
  uLong crc = ::crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> buf(65536);
  size_t n = 0;
  uint64_t total = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    crc = ::crc32(crc, buf.data(), static_cast<uInt>(n));
    total += n;
  }
  const bool whole = !std::ferror(f);
  std::fclose(f);
  return whole && total == r.size && static_cast<uint32_t>(crc) == r.crc;
}

void undo_join_record(UndoPass* u, const JournalRecord& r, Outcome outcome) {
  if (outcome == Outcome::kFailed || !undo_there(*u, r.to)) return;
  if (!undo_is_the_join(r)) {
    core::log_message("Joined file %s stays: its bytes are not the join's\n", core::shown_name(r.to).c_str());
    return;
  }
  if (u->preview) {
    core::log_message("Would remove the joined file %s\n", core::shown_name(r.to).c_str());
  } else if (platform::remove_file(r.to) == platform::kOk) {
    core::log_message("Removed the joined file %s\n", core::shown_name(r.to).c_str());
  }
  if (u->preview) u->imagined[r.to] = false;
}

bool undo_completed(const JournalIndex& index, uint32_t run) {
  for (const RunInfo& info : index.runs) {
    if (info.is_undo && info.of == run && info.ended) return true;
  }
  return false;
}

// The most recent run that moved something and is not undone yet. A run
// whose journal was not written whole is picked too, so that the undo says
// so instead of quietly taking back the run before it.
const RunInfo* undo_pick(const JournalIndex& index) {
  for (auto it = index.runs.rbegin(); it != index.runs.rend(); ++it) {
    if (it->is_undo || undo_completed(index, it->run)) continue;
    if (it->intents.empty() && !it->lost) continue;
    return &*it;
  }
  return nullptr;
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

std::string undo_folder_of(const std::string& path) {
  const size_t cut = path.find_last_of(platform::kSep);
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

// A move across file systems stopped before its copy got the final name
// leaves a temporary of the platform's own kind in the target folder (for
// an undo's move back, in the old folder); they go first, as a run's first
// move into a folder removes them.
void undo_remove_temporaries(const std::vector<JournalRecord>& records, const RunInfo& target) {
  std::set<std::string> folders;
  for (size_t at : target.intents) {
    const JournalRecord& r = records[at];
    if (r.kind != RecordKind::kMove && r.kind != RecordKind::kTry) continue;
    folders.insert(undo_folder_of(r.to));
    folders.insert(undo_folder_of(r.from));
  }
  for (const std::string& folder : folders) {
    std::vector<std::string> removed;
    (void)platform::remove_move_temporaries(folder, &removed);
    for (const std::string& name : removed) {
      core::log_message("Removed unfinished copy %s\n", core::shown_name(folder + platform::kSep + name).c_str());
    }
  }
}

}  // namespace

int run_undo(bool preview, const std::vector<std::string>& args, const std::string& absolute_root) {
  std::vector<JournalRecord> records;
  JournalIndex index;
  std::vector<std::string> messages;
  const bool have = load_journal(absolute_root, &records, &index, &messages);
  for (const std::string& m : messages) core::log_text(m);
  const RunInfo* target = have ? undo_pick(index) : nullptr;
  if (!target) {
    core::log_message("Nothing to undo\n");
    return 0;
  }
  const uint32_t undo_run = index.last_run == 0xFFFFFFFFu ? 0 : index.last_run + 1;
  if (target->lost) {
    core::log_message("Run %u cannot be undone: its journal was not written whole\n", target->run);
    // Marked as handled, so that the next undo goes on with the run before.
    if (!preview && begin_undo(undo_run, target->run, args)) end_run();
    return 0;
  }
  bool stopped = false;
  const std::map<uint32_t, BackState> backs = undo_backs(records, index, target->run, &stopped);
  if (!preview && !begin_undo(undo_run, target->run, args)) return 0;

  const JournalRecord& header = records[target->header];
  const std::string words = undo_command_line(header);
  core::log_message(preview ? "Undo would take back run %u (%s %s):%s\n" : "Undoing run %u (%s %s):%s\n", target->run,
                    header.date.c_str(), header.time.c_str(), words.c_str());
  if (stopped) core::log_message("The undo of run %u was stopped midway; this one finishes it\n", target->run);

  if (!preview) undo_remove_temporaries(records, *target);
  UndoPass pass;
  pass.preview = preview;
  for (auto it = target->intents.rbegin(); it != target->intents.rend(); ++it) {
    const JournalRecord& r = records[*it];
    const Outcome outcome = undo_outcome(records, index, *target, *it);
    switch (r.kind) {
      case RecordKind::kMove: {
        auto b = backs.find(r.seq);
        undo_move_record(&pass, r, outcome, b == backs.end() ? BackState::kNone : b->second);
        break;
      }
      case RecordKind::kTry:
        // It failed, but a stop may have left its source claimed.
        if (!preview) (void)restore_claim(r.from);
        break;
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
  core::log_message(preview ? "Undo of run %u would restore %u, and not restore %u\n"
                            : "Undo of run %u: %u restored, %u not restored\n",
                    target->run, pass.restored, pass.not_restored);
  if (!preview) end_run();
  return static_cast<int>(pass.restored);
}

}  // namespace journal
