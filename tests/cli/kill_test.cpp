// A run killed at any moment must not cost a file: after every SIGKILL each
// file's bytes still exist exactly once under the start folder, the
// have-state file is either absent or whole, and a later run finishes the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

// Files the program itself writes into the start folder.
bool kill_is_output(const std::string& rel) {
  static const std::set<std::string> kOutputs = {
      "CoCoHave.txt", "CoCoMiss.txt", "CoCoDupesG.txt", "CoCoDupesL.txt", "CoCoScan.txt",
      "CoCoLog.txt",  "CoCoMsgs.txt", "Trov_ZIP.txt",   "Trov_RAR.txt"};
  return kOutputs.count(rel) != 0;
}

std::vector<Bytes> kill_contents(const std::string& root) {
  std::vector<Bytes> all;
  for (auto& [rel, bytes] : testsupport::snapshot_tree(root)) {
    if (!kill_is_output(rel)) all.push_back(bytes);
  }
  std::sort(all.begin(), all.end());
  return all;
}

std::set<uint32_t> kill_known_crcs() {
  std::set<uint32_t> s;
  for (int row = 0; row < 72; ++row) s.insert(testsupport::known_crc(row));
  return s;
}

// A whole have-state file: magic, system number, known CRCs in table order.
void kill_expect_db_whole(const std::string& path) {
  if (!testsupport::file_exists(path)) return;
  Bytes db = testsupport::read_file(path);
  ASSERT_GE(db.size(), 8u);
  ASSERT_EQ(db.size() % 4, 0u);
  EXPECT_EQ(std::string(db.begin(), db.begin() + 8), std::string("TROV\0\0\0\x18", 8));
  int last_row = -1;
  for (size_t i = 8; i < db.size(); i += 4) {
    uint32_t crc = (uint32_t(db[i]) << 24) | (uint32_t(db[i + 1]) << 16) | (uint32_t(db[i + 2]) << 8) | db[i + 3];
    int row = -1;
    for (int r = 0; r < 72; ++r) {
      if (testsupport::known_crc(r) == crc) row = r;
    }
    EXPECT_GT(row, last_row) << "CRC " << crc << " unknown or out of order";
    last_row = row;
  }
}

// Many copies of a few images under colliding names: canonical names, parked
// names, names taken in the rename and duplicates folders, both cases.
void kill_build_tree(const Sandbox& sb, uint32_t seed) {
  std::mt19937 rng(seed);
  testsupport::make_dirs(sb.work("CoCoRen"));
  testsupport::make_dirs(sb.work("CoCoDupes"));
  const char* exts[] = {".rom", ".ROM", ".ccc", ".Ccc"};
  for (int i = 0; i < 2000; ++i) {
    int row = static_cast<int>(rng() % 40);
    bool unknown = rng() % 10 == 0;
    uint32_t crc = unknown ? 0xABC00000u + static_cast<uint32_t>(rng() % 1000) : testsupport::known_crc(row);
    Bytes img = testsupport::make_image(2048, crc, static_cast<uint32_t>(rng() % 3));
    std::string ext = exts[rng() % 4];
    std::string name;
    switch (rng() % 6) {
      case 0: name = testsupport::known_name(row) + ext; break;
      case 1: name = "{Trov}" + testsupport::known_name(row) + ".rom"; break;
      default: name = "f" + std::to_string(i) + ext; break;
    }
    if (!testsupport::file_exists(sb.work(name))) testsupport::write_file(sb.work(name), img);
  }
  for (int row = 0; row < 5; ++row) {
    Bytes img = testsupport::make_image(4096, testsupport::known_crc(row), 9);
    testsupport::write_file(sb.work("CoCoRen/" + testsupport::known_name(row) + ".rom"), img);
    testsupport::write_file(sb.work("CoCoDupes/" + testsupport::known_name(row) + ".rom"), img);
  }
}

void kill_run_mode(const std::string& mode, uint32_t seed) {
  Sandbox sb;
  kill_build_tree(sb, seed);
  const std::vector<Bytes> before = kill_contents(sb.work_dir());
  std::mt19937 rng(seed * 7 + 1);
  int killed_live = 0;
  const int kKills = 20;
  for (int k = 0; k < kKills; ++k) {
    int pid = sb.spawn({mode});
    ::usleep(static_cast<useconds_t>(rng() % 60000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed_live;
    ASSERT_EQ(kill_contents(sb.work_dir()), before) << mode << " seed " << seed << " kill " << k;
    kill_expect_db_whole(sb.prog("TrovCoCo.db"));
  }
  EXPECT_GE(killed_live, kKills / 2) << "most kills should land while the run is working";

  auto r = sb.run({mode});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(kill_contents(sb.work_dir()), before);
  kill_expect_db_whole(sb.prog("TrovCoCo.db"));

  // The job is done: nothing is left parked, and in a rename run no known
  // image is left among the start folder's own files.
  const std::set<uint32_t> known = kill_known_crcs();
  for (auto& [rel, bytes] : testsupport::snapshot_tree(sb.work_dir())) {
    if (rel.find('/') != std::string::npos || kill_is_output(rel)) continue;
    EXPECT_EQ(rel.find("{Trov}"), std::string::npos) << rel;
    if (mode == "rename") {
      EXPECT_EQ(known.count(testsupport::crc32_of(bytes)), 0u) << rel << " still here";
    }
  }
}

TEST(KillTest, RenameRunKilledAtRandomMomentsLosesNothing) {
  for (uint32_t seed : {1u, 2u}) kill_run_mode("rename", seed);
}

TEST(KillTest, InplaceRunKilledAtRandomMomentsLosesNothing) {
  for (uint32_t seed : {3u, 4u}) kill_run_mode("inplace", seed);
}

}  // namespace
