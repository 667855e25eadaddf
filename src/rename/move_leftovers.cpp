// Leftover temporaries of stopped cross-device moves. Only names of the
// platform layer's own temporary pattern are ever removed; a user's file is
// never touched, whatever it is called.
#include "rename/move_leftovers.h"

#include <set>
#include <vector>

#include "core/folder_path.h"
#include "core/message_log.h"
#include "journal/journal.h"
#include "platform/platform.h"

namespace renaming {
namespace {

void leftover_report(core::MessageLog& log, const std::string& path) {
  core::log_message(log, "Removed unfinished copy %s\n", core::shown_name(path).c_str());
}

}  // namespace

platform::Status move_with_cleanup(journal::Journal& journal, MoveLeftovers* leftovers, const std::string& from, const std::string& to) {
  const std::string folder = core::parent_folder(to);
  // A preview removes nothing; what it would remove is no move of the run.
  if (!journal::previewing(journal) && leftovers->cleaned.insert(folder).second) {
    std::vector<std::string> removed;
    // A folder that cannot be listed has nothing to clean; the move will say
    // what is wrong with it.
    (void)platform::remove_move_temporaries(folder, &removed);
    for (const std::string& name : removed) leftover_report(*journal.log, folder + platform::kSep + name);
  }
  return journal::move_file(journal, from, to);
}

bool drop_if_move_leftover(const journal::Journal& journal, const std::string& name) {
  if (!platform::is_move_temporary(name)) return false;
  if (journal::previewing(journal)) return true;
  if (platform::remove_file(name).ok()) leftover_report(*journal.log, name);
  return true;
}

bool restore_if_move_claim(const journal::Journal& journal, const std::string& name) {
  std::string original;
  if (!platform::is_move_claim(name, &original)) return false;
  if (journal::previewing(journal)) return true;
  if (journal::restore_claim(*journal.log, original) == journal::ClaimFate::kRestored) {
    core::log_message(*journal.log, "Took back the interrupted move of %s\n", core::shown_name(original).c_str());
  }
  return true;
}

}  // namespace renaming
