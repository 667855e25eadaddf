// A run killed at any moment must not cost a file: after every SIGKILL each
// file's bytes still exist exactly once under the start folder, the
// have-state file is either absent or whole, and a later run finishes the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

std::vector<Bytes> kill_contents(const std::string& root) {
  std::vector<Bytes> all;
  for (auto& [rel, bytes] : testsupport::snapshot_tree(root)) {
    if (!testsupport::is_run_output(rel)) all.push_back(bytes);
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

// The job is done: nothing known is left parked, and in a rename run no
// known image is left among the start folder's own files.
void kill_expect_job_done(const Sandbox& sb, const std::string& mode) {
  const std::set<uint32_t> known = kill_known_crcs();
  for (auto& [rel, bytes] : testsupport::snapshot_tree(sb.work_dir())) {
    if (rel.find('/') != std::string::npos || testsupport::is_run_output(rel)) continue;
    if (known.count(testsupport::crc32_of(bytes)) == 0) continue;
    EXPECT_EQ(rel.find("{Trov}"), std::string::npos) << rel << " left parked";
    EXPECT_NE(mode, "rename") << rel << " left behind";
  }
}

// How long a whole run over a fresh tree takes, in microseconds.
long kill_full_run_us(const std::string& mode, uint32_t seed) {
  Sandbox sb;
  kill_build_tree(sb, seed);
  auto t0 = std::chrono::steady_clock::now();
  sb.run({mode});
  auto t1 = std::chrono::steady_clock::now();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
}

void kill_run_mode(const std::string& mode, uint32_t first_seed) {
  // The quicker of two whole runs, and kills within 80% of it, so that most
  // kills land while the run is still working even when timings wobble.
  const long full_us =
      std::max(1000L, std::min(kill_full_run_us(mode, first_seed), kill_full_run_us(mode, first_seed)) * 4 / 5);
  const int kKills = 12;
  int killed_live = 0;
  for (int k = 0; k < kKills; ++k) {
    const uint32_t seed = first_seed + static_cast<uint32_t>(k);
    Sandbox sb;
    kill_build_tree(sb, seed);
    // A have-state file from an earlier run, to see that a kill leaves it whole.
    testsupport::write_file(sb.prog("TrovCoCo.db"), Bytes{'T', 'R', 'O', 'V', 0, 0, 0, 24});
    const std::vector<Bytes> before = kill_contents(sb.work_dir());
    std::mt19937 rng(seed);
    int pid = sb.spawn({mode});
    ::usleep(static_cast<useconds_t>(rng() % static_cast<unsigned long>(full_us)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed_live;
    ASSERT_EQ(kill_contents(sb.work_dir()), before) << mode << " seed " << seed;
    kill_expect_db_whole(sb.prog("TrovCoCo.db"));

    auto r = sb.run({mode});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(kill_contents(sb.work_dir()), before) << mode << " seed " << seed << " after the second run";
    kill_expect_db_whole(sb.prog("TrovCoCo.db"));
    kill_expect_job_done(sb, mode);
  }
  EXPECT_GE(killed_live, kKills / 2) << "most kills should land while the run is working";
}

// Under a memory checker the timing means nothing and the runs are slow; the
// memory side of these runs is covered by the other end-to-end tests.
bool kill_under_wrapper() { return std::getenv("TROV_WRAPPER") != nullptr; }

TEST(KillTest, RenameRunKilledAtRandomMomentsLosesNothing) {
  if (kill_under_wrapper()) GTEST_SKIP() << "timing test, not run under TROV_WRAPPER";
  kill_run_mode("rename", 100);
}

TEST(KillTest, InplaceRunKilledAtRandomMomentsLosesNothing) {
  if (kill_under_wrapper()) GTEST_SKIP() << "timing test, not run under TROV_WRAPPER";
  kill_run_mode("inplace", 200);
}

}  // namespace
