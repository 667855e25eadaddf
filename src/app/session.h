// One run's state, owned by the driver: built once the command line is
// parsed, handed down in the pieces each part uses, and gone when the run
// ends, so nothing of a run outlives it.
#pragma once

#include "app/info_box.h"
#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "database/known_roms.h"
#include "journal/journal.h"
#include "scan/walk_context.h"
#include "scan/walker.h"

namespace app {

struct Session {
  explicit Session(const core::Settings& parsed) : settings(parsed) {
    log.start(settings.logging);
    files.preview = settings.mode.preview;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const core::Settings settings;
  // Before the rest, so that they go last: whatever goes before them may
  // still tell of a failure.
  core::OutputFiles files;
  core::MessageLog log{files};
  // Built before any walk's threads may read it.
  database::KnownTable table = database::KnownTable::built_in();
  InfoBox box;
  config::InfoConfig info;
  scan::FoundImages found;
  journal::Journal journal{log};
  renaming::RenameEngine engine{&journal};
  core::ImageBuffer buffer;
  // Last, so that its reading threads are joined before what they read goes.
  scan::WalkState walk;
};

}  // namespace app
