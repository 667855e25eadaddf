// What every step of a walk is handed: the run's settings and info
// configuration, which it reads, the message log it tells through,
// the known table, which it looks images up in and counts them in, the
// rename engine the images go to, and what the found images leave behind.
#pragma once

#include <cstdint>
#include <string>

#include "config/info_config.h"
#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "database/known_roms.h"
#include "rename/rename_engine.h"

namespace scan {

// The scan listing, and how many images were identified (a size window and
// a CRC-32 had), the progress line's count.
struct FoundImages {
  FoundImages() = default;
  ~FoundImages() { (void)core::output_close(&listing); }
  FoundImages(const FoundImages&) = delete;
  FoundImages& operator=(const FoundImages&) = delete;

  core::OutputFile listing;
  std::string line;  // the listing's next line, made here so that a line costs no allocation
  uint64_t identified = 0;
};

struct WalkContext {
  const core::Settings& settings;
  core::MessageLog& log;
  const config::InfoConfig& info;
  database::KnownTable& table;
  FoundImages& found;
  renaming::RenameEngine& engine;
  core::ImageBuffer& buffer;  // the bytes of the image at hand
};

}  // namespace scan
