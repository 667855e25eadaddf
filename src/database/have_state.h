// The have-state file TrovCoCo.db (binary, beside the program) and the have
// list CoCoHave.txt (the have report read back), which remember between runs
// which known images the user has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace database {

// Reads TrovCoCo.db; true when its magic and system number were right.
[[nodiscard]] bool read_have_state();

// Prepares the known table and loads the have state (file, else have list).
bool load_known_state();

// Writing happens inside the have report: the file is written under a
// temporary name and only moved over the old one once the report is complete.
struct HaveStateWriter {
  std::FILE* file = nullptr;
  std::string temp_path;
  std::string final_path;
};
[[nodiscard]] bool have_state_begin(HaveStateWriter* w);
void have_state_add(HaveStateWriter* w, uint32_t crc);
// Commits (true) or discards the new file; the old one stays on failure.
bool have_state_finish(HaveStateWriter* w, bool commit);

}  // namespace database
