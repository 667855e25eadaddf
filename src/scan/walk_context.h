// What every step of a walk is handed: the run's settings, which it reads,
// and the known table, which it looks images up in and counts them in.
#pragma once

#include "core/options.h"
#include "database/known_roms.h"

namespace scan {

struct WalkContext {
  const core::Settings& settings;
  database::KnownTable& table;
};

}  // namespace scan
