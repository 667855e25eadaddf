// Placeholder until this module is built.
#include "database/reports.h"

namespace database {
void write_miss_report() {}
void write_have_report() {}
}  // namespace database
