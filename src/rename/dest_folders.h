// The pattern folders below the rename folder (dirs option).
#pragma once

#include "core/options.h"

namespace renaming {

int create_destination_folders(const core::Settings::Logging& logging);

}  // namespace renaming
