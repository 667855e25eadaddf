// The temporaries that a move across file systems leaves when the run is
// stopped halfway. A later run removes them from each folder it walks or
// moves into, and only there, saying so one line each.
#pragma once

#include <string>

namespace renaming {

// platform::move_file, after removing the leftovers of the target's folder
// the first time this run moves into it.
[[nodiscard]] int move_with_cleanup(const char* from, const std::string& to);

// For the walk: true when `name`, a bare name in the current folder, is such
// a leftover. It is then removed (and reported) and must not be examined.
bool drop_if_move_leftover(const std::string& name);

// Forgets which folders were cleaned; part of reset_rename_engine().
void reset_move_leftovers();

}  // namespace renaming
