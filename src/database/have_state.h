// The have-state file TrovCoCo.db (binary, beside the program) and the have
// list CoCoHave.txt (the have report read back), which remember between runs
// which known images the user has.
//
// Format notes: "TROV", the system number as 4 bytes big-endian (only its low
// byte is compared when reading), then one big-endian CRC-32 per had image in
// table order. No count, no trailer; a trailing group of fewer than 4 bytes is
// ignored. Both readers only ever set a row's have_count to 1, never add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "database/known_roms.h"

namespace database {

// Reads TrovCoCo.db; true when its magic and system number were right.
[[nodiscard]] bool read_have_state(core::MessageLog& log, KnownTable& table, const core::Settings& settings);

// Marks in `table` what the have state says is had (file, else have list).
void load_known_state(core::MessageLog& log, KnownTable& table, const core::Settings& settings);

// The readers over bytes already in memory, for tests and fuzzing; the file
// readers feed the same code piece by piece. Both mark rows of the known table.
[[nodiscard]] bool apply_have_state_bytes(KnownTable& table, const uint8_t* data, size_t size);
void apply_have_list_text(KnownTable& table, std::string_view text);

// Writing happens inside the have report: the file is written under a
// temporary name in the program folder and only moved over the old one once
// the report is complete, so the old file is never left cut short.
struct HaveStateWriter {
  core::OutputFile out;
};
// Opens the temporary file and writes the header; false (nothing open) when
// it cannot be opened.
[[nodiscard]] bool have_state_begin(core::MessageLog& log, HaveStateWriter* w);
void have_state_add(HaveStateWriter* w, uint32_t crc);
// Closes the new file and, with `commit` and no write error, moves it over the
// old one; otherwise removes it. True when the new file is in place.
bool have_state_finish(HaveStateWriter* w, bool commit);

}  // namespace database
