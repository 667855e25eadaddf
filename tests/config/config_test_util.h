// Shared by the config tests: a clean run state around every case, and a
// pattern table set from plain texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/message_log.h"
#include "core/options.h"
#include "core/run_state.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "test_support.h"

namespace configtest {

class ConfigState : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::reset_all_modules(); }
  void TearDown() override { testsupport::reset_all_modules(); }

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
    settings_ = testsupport::use_settings(o);
  }

  core::Settings settings_;
  config::InfoConfig info_;
};

}  // namespace configtest
