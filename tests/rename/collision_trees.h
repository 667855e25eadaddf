// Seeded random collections full of name collisions, and a driver that
// hands their files to the engine the way the walk does. Shared by the tests
// that must hold for every such tree (nothing lost, every run undone).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/image_source.h"
#include "core/options.h"
#include "config/info_config.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "rename_fixture.h"
#include "test_support.h"

namespace renametest {

using testsupport::Bytes;

enum class Mode { kRename, kRenameDirs, kInplace, kMove, kList, kTemp };

inline constexpr const char kUnknownCrc[] = "0badc0de";

inline Bytes image_bytes(int image) {
  std::string s = "image " + std::to_string(image);
  return Bytes(s.begin(), s.end());
}

// One random collection: files in the top folder (each with the CRC the walk
// would find), and files already in the rename, duplicates and temporary
// folders whose names the run will collide with.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void make(const std::string& work, const std::string& temp) {
    rows_.clear();
    crc_of_.clear();
    for (int i = 0; i < 3; ++i) rows_.push_back(pick(testsupport::built_in_table().size()));
    const char* exts[] = {".rom", ".ROM", ".ccc", ".Ccc", "", ".zip"};
    std::vector<std::string> pool = {"a.rom", "b.ROM", "c.ccc", "d", ".e.rom", "f.rom.rom"};
    for (int r : rows_) {
      for (const char* e : exts) pool.push_back(name_of(r) + e);
      pool.push_back("{Trov}" + name_of(r) + ".rom");
      pool.push_back("{Trov}" + name_of(r) + ".ccc");
    }
    const int files = 2 + pick(9);
    for (int i = 0; i < files; ++i) {
      const std::string& name = pool[static_cast<size_t>(pick(static_cast<int>(pool.size())))];
      if (crc_of_.count(name)) continue;
      int image = pick(4);  // 3: not in the table
      testsupport::write_file(work + "/" + name, image_bytes(image));
      crc_of_[name] = image < 3 ? crc_text(rows_[static_cast<size_t>(image)]) : kUnknownCrc;
    }
    if (chance(10)) {
      testsupport::write_text(work + "/CoCoRen", "a file in the folder's place");
    } else if (chance(60)) {
      taken_in(work + "/CoCoRen", {".rom", ".ccc", ".zip"});
    }
    if (chance(60)) taken_in(work + "/CoCoDupes", {".rom", ".ROM", ".ro0", ".ro1", ".r10"});
    if (chance(5)) fill_all_numbers(work + "/CoCoDupes", name_of(rows_[0]) + ".rom");
    if (chance(80)) {
      testsupport::make_dirs(temp);
      for (const auto& [name, crc] : crc_of_) {
        if (chance(30)) testsupport::write_file(temp + "/" + name, image_bytes(7));
        if (chance(10)) testsupport::write_file(temp + "/_" + name, image_bytes(7));
      }
    }
  }

  core::Settings options(Mode mode) {
    core::Settings o;
    o.logging.quiet = true;
    o.mode.rename = mode != Mode::kTemp;
    o.mode.inplace = mode == Mode::kInplace;
    o.mode.move = mode == Mode::kMove || mode == Mode::kTemp;
    o.mode.list = mode == Mode::kList;
    o.mode.dirs = mode == Mode::kRenameDirs;
    if (mode == Mode::kTemp) o.mode.move_to_temp = o.mode.scan = o.walking.scan_dirs = true;
    switch (pick(4)) {
      case 0: o.names.sep = true; o.names.sep_char = '_'; break;
      case 1: o.names.sep = o.names.nosep = true; break;
      default: break;
    }
    o.names.force63 = chance(30);
    o.names.force_xbox = !o.names.force63 && chance(30);
    return o;
  }

  config::InfoConfig info_config() {
    config::InfoConfig cfg;
    cfg.loaded = true;
    const char* folders[] = {"Games/", "A/B/", "/", "../../Outside/", "../", "Games/"};
    const char* exts[] = {"", "bin", "ROM"};
    for (int r : rows_) {
      if (!chance(70)) continue;
      // In the platform's form, as the configuration reader gives folders.
      cfg.patterns.push_back({name_of(r).substr(0, 5), testsupport::native(folders[pick(6)]), exts[pick(3)], true});
    }
    return cfg;
  }

  const std::map<std::string, std::string>& crc_of() const { return crc_of_; }

 private:
  void taken_in(const std::string& folder, std::vector<const char*> exts) {
    testsupport::make_dirs(folder);
    for (int r : rows_) {
      for (const char* e : exts) {
        if (chance(35)) testsupport::write_file(folder + "/" + name_of(r) + e, image_bytes(pick(4)));
      }
    }
  }
  void fill_all_numbers(const std::string& folder, std::string name) {
    testsupport::make_dirs(folder);
    testsupport::write_file(folder + "/" + name, image_bytes(5));
    const std::string first = folder + "/" + name;
    std::string path = first;
    // Links of one file: as taken as copies, and cheaper for a sweep that
    // builds this tree hundreds of times.
    testsupport::RunLog run;
    (void)testsupport::capture_stdout([&] {
      while (renaming::next_free_name(run.log, &path)) {
        if (!testsupport::hard_link(first, path)) testsupport::write_file(path, image_bytes(5));
      }
    });
  }

  std::mt19937 rng_;
  std::vector<int> rows_;
  std::map<std::string, std::string> crc_of_;
};

// The engine driven as the walk drives it: every top-level file with its CRC
// in name order, a name that has vanished now and then, and for in-place runs
// the second pass over the marker names. With `archives`, names ending in
// ".zip" are handed over as the archive of their image, as the archive
// handling does.
inline void drive_run(const core::Settings& settings, const config::InfoConfig& info, database::KnownTable& table,
                      journal::Journal& journal, TreeMaker& maker,
                      bool archives = false) {
  renaming::RenameEngine engine(&journal);
  auto hand_over = [&](const std::string& crc, const std::string& name) {
    const bool zip = archives && name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    core::ImageSource source;
    if (zip) source.archive_extension = ".zip";
    const uint32_t value = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
    const database::Identification id{table.find(value, 0), value, 0};
    (void)renaming::rename_identified(engine, settings, info, table, id, name.c_str(), source);
  };
  std::vector<platform::DirEntry> listing;
  // A listing that fails leaves what it delivered, as in the walk.
  (void)platform::list_folder(".", &listing);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir) continue;
    auto it = maker.crc_of().find(e.name);
    const std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    hand_over(crc, e.name);
    if (maker.chance(10)) hand_over(crc, e.name);  // vanished
  }
  if (!engine.second_pass_needed) return;
  engine.second_pass = true;
  (void)platform::list_folder(".", &listing);
  for (const platform::DirEntry& e : listing) {
    if (e.is_dir || e.name.find("{Trov}") == std::string::npos) continue;
    const std::string canonical = e.name.substr(e.name.find("{Trov}") + 6);
    auto it = maker.crc_of().find(e.name);
    if (it == maker.crc_of().end()) it = maker.crc_of().find(canonical);
    std::string crc = it == maker.crc_of().end() ? kUnknownCrc : it->second;
    hand_over(crc, e.name);
  }
}

inline std::string mode_label(const ::testing::TestParamInfo<Mode>& param) {
  const char* labels[] = {"Rename", "RenameDirs", "Inplace", "Move", "List", "Temp"};
  return labels[static_cast<int>(param.param)];
}

}  // namespace renametest
