// Shared by the config tests: a fresh message log for every case, and a
// pattern table set from plain texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "test_support.h"

namespace configtest {

class ConfigState : public ::testing::Test {
 protected:

  // A loaded configuration holding exactly these patterns (folder "F/").
  void use_patterns(const std::vector<std::string>& patterns) {
    config::InfoConfig cfg;
    cfg.loaded = true;
    cfg.extension_list = ".rom.ccc";
    for (const std::string& p : patterns) {
      config::PatternEntry row;
      row.pattern = p;
      row.folder = "F/";
      cfg.patterns.push_back(row);
    }
    info_ = cfg;
  }

  void set_options(bool quiet = false, bool log_msgs = false) {
    core::Settings o;
    o.logging.quiet = quiet;
    o.logging.log_msgs = log_msgs;
    settings_ = testsupport::use_settings(run_.log, o);
  }

  testsupport::RunLog run_;
  core::Settings settings_;
  config::InfoConfig info_;
};

}  // namespace configtest
