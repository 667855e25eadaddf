// The pattern folders below the rename folder (dirs option).
#pragma once

#include "config/info_config.h"
#include "core/options.h"
#include "journal/journal.h"

namespace renaming {

int create_destination_folders(journal::Journal& journal, const core::Settings::Logging& logging,
                               const config::InfoConfig& cfg);

}  // namespace renaming
