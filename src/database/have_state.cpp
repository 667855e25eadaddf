// Placeholder until this module is built.
#include "database/have_state.h"
#include "database/known_roms.h"

namespace database {
bool read_have_state() { return false; }
bool load_known_state() { prepare_known_table(); return true; }
bool have_state_begin(HaveStateWriter*) { return false; }
void have_state_add(HaveStateWriter*, uint32_t) {}
bool have_state_finish(HaveStateWriter*, bool) { return false; }
}  // namespace database
