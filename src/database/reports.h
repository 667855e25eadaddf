// Collection reports written after rename, move, inplace and list walks.
#pragma once

namespace database {

void write_miss_report();
void write_have_report();

}  // namespace database
