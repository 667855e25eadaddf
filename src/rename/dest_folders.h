// The pattern folders below the rename folder (dirs option).
#pragma once

#include "config/info_config.h"
#include "core/options.h"
#include "journal/journal.h"

namespace renaming {

// Success when every folder is there; else why the first that is not failed.
[[nodiscard]] platform::Status create_destination_folders(journal::Journal& journal, const core::Settings::Logging& logging,
                               const config::InfoConfig& cfg);

}  // namespace renaming
