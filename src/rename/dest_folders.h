// The pattern folders below the rename folder (dirs option).
#pragma once

namespace renaming {

int create_destination_folders();

}  // namespace renaming
