// The known table printed as a CRC list for the MESS emulator, one line per
// image ("crc= name | year | | status"), on standard output through the
// message log, so the user can redirect it into a file.
#pragma once

#include <string>

#include "database/known_roms.h"

namespace database {

void export_mess_crcs(core::MessageLog& log, const KnownTable& table, const core::Settings& settings);

// The export line of one entry text (eight hex digits, a blank, the name).
// Without `full_names` the year group and a bad-dump tag leave the name.
std::string format_mess_line(const char* entry, bool full_names);
// The export line of a collector's list row: its description (the rom's
// name with `full_names`), year, publisher and bad-dump status.
std::string format_mess_list_line(const char* crc, const KnownRom& rom, const DatRow& listed, bool full_names);

}  // namespace database
