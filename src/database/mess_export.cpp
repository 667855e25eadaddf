// Placeholder until this module is built.
#include "database/mess_export.h"

namespace database {
void export_mess_crcs() {}
}  // namespace database
