// Placeholder until this module is built.
#include "rename/dest_folders.h"

namespace renaming {
int create_destination_folders() { return 1; }
}  // namespace renaming
