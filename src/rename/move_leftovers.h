// The temporaries that a move across file systems leaves when the run is
// stopped halfway. A later run removes them from each folder it walks or
// moves into, and only there, saying so one line each. A claimed source is
// no temporary: it holds the only copy, so it is given its name back.
#pragma once

#include <set>
#include <string>

#include "journal/journal.h"

namespace renaming {

// The target folders a run has rid of leftovers already.
struct MoveLeftovers {
  std::set<std::string> cleaned;
};

// The journal's move_file, after removing the leftovers of the target's folder
// the first time this run moves into it.
[[nodiscard]] platform::Status move_with_cleanup(journal::Journal& journal, MoveLeftovers* leftovers, const std::string& from,
                                    const std::string& to);

// For the walk: true when `name`, a bare name in the current folder, is such
// a leftover. It is then removed (and reported) and must not be examined.
bool drop_if_move_leftover(const journal::Journal& journal, const std::string& name);

// For the walk of a run that may move files: true when `name`, a bare name
// in the current folder, is the claim name of a move across file systems
// that was stopped (one the journal did not settle at the start of the
// run). Its file then gets its own name back (and that is said), to be
// found by the next run; it must not be examined.
bool restore_if_move_claim(const journal::Journal& journal, const std::string& name);

}  // namespace renaming
