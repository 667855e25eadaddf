// A fresh collection folder made current for one test, with every module the
// engine reads reset, and helpers to drive the engine and look at the result.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/message_log.h"
#include "app/options.h"
#include "app/run_state.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "scan/archive_context.h"
#include "test_support.h"

namespace renametest {

// The CRC text a known row is looked up by.
inline std::string crc_text(int row) { return std::string(database::known_rom(row).entry, 8); }
inline std::string name_of(int row) { return database::known_rom_name(row); }

inline void reset_engine_world() {
  app::reset_run_options();
  app::reset_run_state();
  app::reset_message_log();
  database::prepare_known_table();
  config::reset_info_config();
  scan::reset_archive_context();
  renaming::reset_rename_engine();
  platform::reset_faults();
}

class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    old_cwd_ = cwd;
    std::free(cwd);
    testsupport::make_dirs(work());
    ASSERT_EQ(::chdir(work().c_str()), 0);
    reset_engine_world();
    app::set_start_dir(work());
  }
  void TearDown() override {
    reset_engine_world();
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
  }

  std::string work() const { return tmp_ / "work"; }
  std::string at(const std::string& rel) const { return work() + "/" + rel; }
  bool exists(const std::string& rel) const { return testsupport::file_exists(at(rel)); }
  void put(const std::string& rel, const std::string& text) { testsupport::write_text(at(rel), text); }
  std::string text_of(const std::string& rel) const { return testsupport::read_text(at(rel)); }

  void options(const std::function<void(app::RunOptions&)>& edit) {
    app::RunOptions o;
    edit(o);
    app::set_run_options(o);
  }
  int run(int row, const std::string& file) {
    return renaming::rename_identified(crc_text(row).c_str(), file.c_str());
  }

  testsupport::TempDir tmp_;
  std::string old_cwd_;
};

}  // namespace renametest
