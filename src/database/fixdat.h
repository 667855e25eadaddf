// The fixdat: a Logiqx datafile of the rows a collection misses, for other
// tools and people to fill the gaps with. Written into a buffer, so the
// caller decides where the bytes go and writes them whole.
//
// Format notes: the rows of one software or game share one game element
// (in the order its first row comes), with that row's description, year,
// publisher and clone parent. Every value is escaped for XML; tab, line
// end and carriage return in an attribute as character references, so they
// read back as they were. Other control bytes cannot stand in XML 1.0 at
// all and are written as '?' (no list the reader takes holds them). The
// bytes are the same on every system: UTF-8, '\n' line ends.
#pragma once

#include <string>
#include <vector>

#include "database/dat_list.h"

namespace database {

// Appends the datafile to `out`. `list` names the list the rows came from
// (its header says "Missing from" it), `date` is the day written.
void write_fixdat(const std::string& list, const std::string& date, const std::vector<DatRow>& rows, std::string* out);

}  // namespace database
