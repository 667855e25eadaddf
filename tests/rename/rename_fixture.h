// A fresh collection folder made current for one test, with a fresh run's
// log and outputs, and helpers to drive the engine and look at the result.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/options.h"
#include "database/known_roms.h"
#include "rename/rename_engine.h"
#include "test_support.h"

namespace renametest {

// The CRC text a known row is looked up by.
inline std::string crc_text(int row) { return testsupport::hex8(testsupport::known_crc(row)); }
inline std::string name_of(int row) { return testsupport::known_name(row); }

// The collection is the run's start folder, made current.
class InFolder : public testsupport::InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    ASSERT_TRUE(testsupport::change_dir(work()));
  }

  std::string work() const { return root_.start(); }
  std::string at(const std::string& rel) const { return work() + "/" + rel; }
  bool exists(const std::string& rel) const { return testsupport::file_exists(at(rel)); }
  void put(const std::string& rel, const std::string& text) { testsupport::write_text(at(rel), text); }
  std::string text_of(const std::string& rel) const { return testsupport::read_text(at(rel)); }

  void options(const std::function<void(core::Settings&)>& edit) {
    core::Settings o;
    edit(o);
    settings_ = testsupport::use_settings(log_, o);
  }
  journal::Journal journal_{log_};
  renaming::RenameEngine engine_{&journal_};

  // True when the engine handled the image (see rename_identified).
  bool run(int row, const std::string& file, const core::ImageSource& source = core::kPlainFile) {
    const database::Identification id{row, testsupport::known_crc(row), 0};
    return renaming::rename_identified(engine_, settings_, info_, table_, id, file.c_str(), source).ok();
  }
};

}  // namespace renametest
