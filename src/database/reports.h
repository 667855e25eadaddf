// Collection reports written after rename, move, inplace and list walks: what
// the collection misses (CoCoMiss), what it has (CoCoHave, with the have-state
// file), and what it holds more than once (CoCoDupesG over all runs, CoCoDupesL
// appended per run). Counts are read from the known table's counters, which
// are ints, so a report shows the true number of copies however many there are.
#pragma once

#include "config/info_config.h"
#include "database/known_roms.h"

namespace database {

// Shows the miss heading (always) and replaces CoCoMiss.txt.
void write_miss_report(core::MessageLog& log, const KnownTable& table, const config::InfoConfig& cfg);
// Nothing at all when no image is had; else replaces CoCoHave.txt, writes the
// duplicate reports and, unless nodb, puts a new TrovCoCo.db in place once the
// have report is complete.
void write_have_report(core::MessageLog& log, const KnownTable& table, const core::Settings& settings);

}  // namespace database
