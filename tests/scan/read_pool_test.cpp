// The read-ahead pool driven by hand, without the walker: whatever the thread
// count, every batch position gives the read of its own file, in a batch
// longer than the ring, after a batch given up midway, and across a run
// chained on from the next folder; ZIP archives keep their bytes past the
// rooms they have; digests are checked where the reading is; folders listed
// ahead give what a listing of their own gives. Also run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "core/options.h"
#include "database/dat_list.h"
#include "database/known_roms.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "scan/read_pool.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;

// A folder opened and listed, with a job for each file in it (ZIP archives
// as ZIP jobs); closed when it goes.
struct OpenFolder {
  platform::UniqueFolder folder;
  platform::FolderEntries entries;
  std::vector<scan::ReadJob> jobs;
  explicit OpenFolder(const std::string& path) {
    EXPECT_EQ(platform::open_folder(path, &folder).code(), platform::kOk) << path;
    EXPECT_EQ(platform::list_open_folder(folder, &entries).code(), platform::kOk) << path;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].is_dir) continue;
      const std::string name = entries.name(i);
      scan::ReadJob job;
      job.entry = static_cast<uint32_t>(i);
      job.zip = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
      jobs.push_back(job);
    }
  }
  ~OpenFolder() { folder.reset(); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
};

class ReadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_faults();
  }
  void TearDown() override { platform::reset_faults(); }

  // `count` files in `rel`, of sizes that cycle through accepted, refused
  // and too large ones; their bytes are kept for the checks.
  void make_files(const std::string& rel, int count) {
    const uint32_t sizes[] = {2048, 8192, 100, 0, 16384, 33792, 40000, 4096};
    testsupport::make_dirs(root_ / rel);
    for (int i = 0; i < count; ++i) {
      const uint32_t size = sizes[i % 8];
      const Bytes bytes = size >= 4 ? testsupport::make_image(size, 0x1000u + static_cast<uint32_t>(i)) : Bytes(size, 9);
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.rom", i);
      testsupport::write_file(root_ / (rel + "/" + name), bytes);
      bytes_[rel + "/" + name] = bytes;
    }
  }

  // Checks the result of batch position `k` against the file of `job`: its
  // size as read and, at an image's size, its CRC. No bytes are kept.
  void expect_read(const std::string& rel, const char* name, const scan::ReadPool::Result& r,
                   const std::string& label) {
    const Bytes& want = bytes_[rel + "/" + name];
    const scan::PlainRead& p = r.plain;
    ASSERT_TRUE(p.rc.ok()) << label;
    const uint32_t got = static_cast<uint32_t>(std::min<size_t>(want.size(), scan::kReadCap));
    ASSERT_EQ(p.got, got) << label;
    EXPECT_EQ(p.bytes, nullptr) << label;
    EXPECT_EQ(p.has_crc, scan::is_accepted_size(got)) << label;
    if (p.has_crc) {
      EXPECT_EQ(p.crc, testsupport::crc32_of(want)) << label;
    }
  }

  // Takes positions [from, to) of the batch, checking each against `jobs`
  // (whose first is position `first`).
  void take(scan::ReadPool* pool, const OpenFolder& in, const std::string& rel, const std::vector<scan::ReadJob>& jobs,
            size_t first, size_t from, size_t to, const std::string& label) {
    for (size_t k = from; k < to; ++k) {
      expect_read(rel, in.entries.name(jobs[k - first].entry), pool->wait(k), label + " position " + std::to_string(k));
      pool->done(k);
    }
  }

  // With `shared`, as where other work holds the cores: the threads then
  // give their cores up at once and are woken a few at a time. The ring of
  // results is kept short, so that the batches here run round it.
  static constexpr size_t kRing = 16;
  static std::unique_ptr<scan::ReadPool> make_pool(int threads, bool zips, bool shared = false,
                                                   size_t ring = kRing) {
    const unsigned cores = shared ? 1u : platform::usable_cores();
    std::unique_ptr<scan::ReadPool> pool = scan::ReadPool::make(threads, cores, zips, ring);
    EXPECT_TRUE(pool) << threads << " threads";
    return pool;
  }

  testsupport::TempDir root_;
  std::map<std::string, Bytes> bytes_;
};

TEST_F(ReadPoolTest, EveryPositionGivesItsOwnFileWhateverTheThreadCount) {
  make_files("a", 70);  // longer than the ring
  for (const auto& [threads, shared] : {std::pair{2, false}, {3, false}, {8, false}, {2, true}, {8, true}}) {
    const std::string label = std::to_string(threads) + (shared ? " threads on shared cores" : " threads");
    OpenFolder a(root_ / "a");
    std::unique_ptr<scan::ReadPool> pool = make_pool(threads, false, shared);
    ASSERT_TRUE(pool);
    const std::vector<scan::ReadJob>& jobs = a.jobs;
    ASSERT_EQ(jobs.size(), 70u);
    // Three batches in a row on one pool: each starts where the last ended.
    for (int round = 0; round < 3; ++round) {
      pool->start(a.folder, a.entries, jobs);
      take(pool.get(), a, "a", jobs, 0, 0, jobs.size(), label + ", round " + std::to_string(round));
    }
  }
}

TEST_F(ReadPoolTest, FileGoneAfterTheListingFailsAloneInItsPosition) {
  make_files("a", 12);
  OpenFolder a(root_ / "a");
  const std::vector<scan::ReadJob>& jobs = a.jobs;
  testsupport::remove_tree(root_ / ("a/" + std::string(a.entries.name(jobs[5].entry))));
  std::unique_ptr<scan::ReadPool> pool = make_pool(4, false);
  ASSERT_TRUE(pool);
  pool->start(a.folder, a.entries, jobs);
  take(pool.get(), a, "a", jobs, 0, 0, 5, "before");
  EXPECT_FALSE(pool->wait(5).plain.rc.ok());
  EXPECT_FALSE(pool->wait(5).plain.has_crc);
  pool->done(5);
  take(pool.get(), a, "a", jobs, 0, 6, jobs.size(), "after");
}

TEST_F(ReadPoolTest, BatchGivenUpMidwayLeavesTheNextWhole) {
  make_files("a", 60);
  make_files("b", 30);
  OpenFolder a(root_ / "a");
  OpenFolder b(root_ / "b");
  std::unique_ptr<scan::ReadPool> pool = make_pool(8, false);
  ASSERT_TRUE(pool);
  // Given up at every point from the first position to past a ring's worth,
  // so that reads under way and results waiting are both left behind.
  for (size_t stop_at = 0; stop_at < 40; stop_at += 3) {
    const std::string label = "given up at " + std::to_string(stop_at);
    pool->start(a.folder, a.entries, a.jobs);
    take(pool.get(), a, "a", a.jobs, 0, 0, stop_at, label);
    pool->abandon();
    pool->start(b.folder, b.entries, b.jobs);
    take(pool.get(), b, "b", b.jobs, 0, 0, b.jobs.size(), label);
  }
}

TEST_F(ReadPoolTest, RunChainedFromTheNextFolderIsTakenUpThere) {
  make_files("a", 20);
  make_files("b", 25);
  OpenFolder a(root_ / "a");
  OpenFolder b(root_ / "b");
  std::unique_ptr<scan::ReadPool> pool = make_pool(4, false);
  ASSERT_TRUE(pool);
  for (int round = 0; round < 3; ++round) {
    const std::string label = "round " + std::to_string(round);
    pool->start(a.folder, a.entries, a.jobs);
    take(pool.get(), a, "a", a.jobs, 0, 0, 7, label);
    pool->chain(b.folder, b.entries, b.jobs);
    EXPECT_TRUE(pool->chained());
    take(pool.get(), a, "a", a.jobs, 0, 7, a.jobs.size(), label);
    // Another folder's batch, or another first batch, is not the one chained.
    size_t pos = 99;
    size_t end = 99;
    EXPECT_FALSE(pool->take_chained(a.folder, b.jobs, &pos, &end)) << label;
    const std::vector<scan::ReadJob> later(b.jobs.begin() + 1, b.jobs.end());
    EXPECT_FALSE(pool->take_chained(b.folder, later, &pos, &end)) << label;
    EXPECT_EQ(pos, 99u);
    ASSERT_TRUE(pool->take_chained(b.folder, b.jobs, &pos, &end)) << label;
    EXPECT_FALSE(pool->chained());
    EXPECT_EQ(pos, a.jobs.size());
    EXPECT_EQ(end, a.jobs.size() + b.jobs.size());
    take(pool.get(), b, "b", b.jobs, pos, pos, end, label);
  }
}

TEST_F(ReadPoolTest, RunChainedButNeverReachedIsGivenUp) {
  make_files("a", 10);
  make_files("b", 30);
  make_files("c", 12);
  OpenFolder a(root_ / "a");
  OpenFolder b(root_ / "b");
  OpenFolder c(root_ / "c");
  std::unique_ptr<scan::ReadPool> pool = make_pool(3, false);
  ASSERT_TRUE(pool);
  struct Case {
    const char* label;
    bool drop;  // dropped for its folder, or left for the next start
  };
  for (const Case& c_ : {Case{"dropped with its folder", true}, Case{"left to the next batch", false}}) {
    pool->start(a.folder, a.entries, a.jobs);
    pool->chain(b.folder, b.entries, b.jobs);
    take(pool.get(), a, "a", a.jobs, 0, 0, a.jobs.size(), c_.label);
    pool->drop_chained(a.folder);  // not the folder chained: nothing happens
    EXPECT_TRUE(pool->chained()) << c_.label;
    if (c_.drop) {
      pool->drop_chained(b.folder);
      EXPECT_FALSE(pool->chained()) << c_.label;
    }
    pool->start(c.folder, c.entries, c.jobs);
    EXPECT_FALSE(pool->chained()) << c_.label;
    take(pool.get(), c, "c", c.jobs, 0, 0, c.jobs.size(), c_.label);
  }
}

TEST_F(ReadPoolTest, ZipArchivesAreReadWholeWhereThePoolHasRoomForThem) {
  // A scan run's first pass unpacks every member of an image's size.
  core::Settings scan_run;
  scan_run.mode.scan = true;
  testsupport::RunLog run;
  testsupport::use_settings(run.log, scan_run);
  testsupport::make_dirs(root_ / "z");
  const Bytes img = testsupport::make_image(8192, testsupport::known_crc(3));
  testsupport::write_file(root_ / "z/small.zip", testsupport::zip_of("small.rom", img));
  // Stored, so that the archive is larger than the most read whole.
  Bytes big_member(scan::kZipReadAheadCap + 10, 1);
  testsupport::write_file(root_ / "z/too-big.zip", testsupport::zip_of("big.rom", big_member, 0));
  database::KnownTable table = database::KnownTable::built_in();
  scan::FoundImages found;
  journal::Journal journal(run.log);
  renaming::RenameEngine engine(&journal);
  const config::InfoConfig info;
  core::ImageBuffer buffer;
  const scan::WalkContext ctx{scan_run, run.log, info, table, found, engine, buffer};
  OpenFolder z(root_ / "z");
  const std::vector<scan::ReadJob>& jobs = z.jobs;
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_STREQ(z.entries.name(jobs[0].entry), "small.zip");
  for (bool zips : {true, false}) {
    const std::string label = zips ? "with room" : "without room";
    std::unique_ptr<scan::ReadPool> pool = make_pool(2, zips);
    ASSERT_TRUE(pool);
    // The ZIP read ahead looks CRCs up in the run's known table.
    scan::WalkRules rules;
    rules.ctx = &ctx;
    pool->set_listing_rules(rules);
    pool->start(z.folder, z.entries, jobs);
    const scan::ZipReadAhead& small = pool->wait(0).zip;
    if (zips) {
      const Bytes whole = testsupport::read_file(root_ / "z/small.zip");
      ASSERT_NE(small.bytes, nullptr) << label;
      EXPECT_EQ(Bytes(small.bytes, small.bytes + small.size), whole) << label;
      EXPECT_EQ(small.member, 0) << label;
      EXPECT_TRUE(small.rc.ok()) << label;
      EXPECT_EQ(small.crc, testsupport::known_crc(3)) << label;
    } else {
      EXPECT_EQ(small.bytes, nullptr) << label;  // left to be handled from disk
    }
    pool->done(0);
    EXPECT_EQ(pool->wait(1).zip.bytes, nullptr) << label;
    pool->done(1);
  }
}

// More ZIP archives than a pool of two threads has rooms for (16), among
// plain images: each archive keeps its own bytes until it is taken, however
// far ahead the threads read the plain images between them.
TEST_F(ReadPoolTest, ZipArchivesPastTheirRoomsWaitForThemAndKeepTheirBytes) {
  testsupport::WalkPieces run;
  core::Settings scan_run;
  scan_run.mode.scan = true;
  run.settings_ = testsupport::use_settings(run.log_, scan_run);
  testsupport::make_dirs(root_ / "m");
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    const Bytes img = testsupport::make_image(2048, 0x2000u + static_cast<uint32_t>(i));
    const bool zip = i % 4 != 1;
    std::snprintf(name, sizeof name, zip ? "m%02d.zip" : "m%02d.rom", i);
    files[name] = zip ? testsupport::zip_of("a.rom", img) : img;
    testsupport::write_file(root_ / (std::string("m/") + name), files[name]);
  }
  OpenFolder m(root_ / "m");
  ASSERT_EQ(m.jobs.size(), 60u);
  for (bool shared : {false, true}) {
    std::unique_ptr<scan::ReadPool> pool = make_pool(2, true, shared, scan::ReadPool::kResultsAhead);
    ASSERT_TRUE(pool);
    scan::WalkRules rules;
    rules.ctx = &run.ctx_;
    pool->set_listing_rules(rules);
    for (int round = 0; round < 2; ++round) {
      pool->start(m.folder, m.entries, m.jobs);
      // While the first is held, the threads read up to the first archive
      // past the rooms (position 16 shares the first's room) and no further.
      const scan::ReadPool::Result& first = pool->wait(0);
      while (pool->claimed() < 16) std::this_thread::yield();
      EXPECT_EQ(pool->claimed(), 16u);
      ASSERT_NE(first.zip.bytes, nullptr);
      EXPECT_EQ(Bytes(first.zip.bytes, first.zip.bytes + first.zip.size), files[m.entries.name(m.jobs[0].entry)]);
      pool->done(0);
      for (size_t k = 1; k < m.jobs.size(); ++k) {
        const std::string name = m.entries.name(m.jobs[k].entry);
        const std::string label = name + (shared ? ", shared cores" : "") + ", round " + std::to_string(round);
        const scan::ReadPool::Result& r = pool->wait(k);
        if (m.jobs[k].zip) {
          ASSERT_NE(r.zip.bytes, nullptr) << label;
          EXPECT_EQ(Bytes(r.zip.bytes, r.zip.bytes + r.zip.size), files[name]) << label;
        } else {
          EXPECT_EQ(r.plain.crc, testsupport::crc32_of(files[name])) << label;
        }
        pool->done(k);
      }
    }
  }
}

// Where the run's list gives a digest, the thread that read the image
// checks it, so the walk needs no bytes for it.
TEST_F(ReadPoolTest, DigestsAreCheckedByTheThreadThatReads) {
  testsupport::make_dirs(root_ / "d");
  struct Case {
    const char* name;
    uint32_t size;
    int digest;  // 1: the right SHA-1, 2: a wrong one, 3: a wrong MD5, 0: none
    scan::DigestCheck want;
  };
  const Case cases[] = {
      {"a.rom", 8192, 1, scan::DigestCheck::kMatches}, {"b.rom", 4096, 2, scan::DigestCheck::kDiffers},
      {"c.rom", 2048, 0, scan::DigestCheck::kNone},    {"d.rom", 16384, 3, scan::DigestCheck::kDiffers},
      {"e.rom", 2048, -1, scan::DigestCheck::kNone},  // no row at all
  };
  database::DatList list;
  std::map<std::string, scan::DigestCheck> want;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Bytes img = testsupport::make_image(c.size, 0x3000u + static_cast<uint32_t>(i));
    testsupport::write_file(root_ / (std::string("d/") + c.name), img);
    want[c.name] = c.want;
    if (c.digest < 0) continue;
    database::DatRow row;
    row.software = row.rom = c.name;
    row.size = c.size;
    row.crc = testsupport::crc32_of(img);
    row.has_crc = true;
    row.has_sha1 = c.digest == 1 || c.digest == 2;
    row.has_md5 = c.digest == 3;
    if (c.digest == 1) row.sha1 = core::sha1_bytes(img.data(), img.size());
    list.rows.push_back(row);
  }
  testsupport::WalkPieces run;
  run.table_ = database::KnownTable::from_dat(list, "l.dat");
  OpenFolder d(root_ / "d");
  std::unique_ptr<scan::ReadPool> pool = make_pool(3, false);
  ASSERT_TRUE(pool);
  scan::WalkRules rules;
  rules.ctx = &run.ctx_;
  pool->set_listing_rules(rules);
  pool->start(d.folder, d.entries, d.jobs);
  for (size_t k = 0; k < d.jobs.size(); ++k) {
    const std::string name = d.entries.name(d.jobs[k].entry);
    EXPECT_EQ(pool->wait(k).plain.digest, want[name]) << name;
    pool->done(k);
  }
}

TEST_F(ReadPoolTest, FoldersListedAheadGiveTheirOwnListing) {
  make_files("top/a", 5);
  make_files("top/b", 9);
  OpenFolder top(root_ / "top");
  std::unique_ptr<scan::ReadPool> pool = make_pool(2, true);
  ASSERT_TRUE(pool);
  const uint64_t id = 7;
  pool->post_folder(top.folder, id, "a");
  pool->post_folder(top.folder, id, "a");  // posted once only
  pool->post_folder(top.folder, id, "b");
  pool->post_folder(top.folder, id, "missing");
  // Waits for the listings to come in, as the walk does at a batch's end.
  auto listed = [&](const char* name) {
    bool pending = true;
    const scan::FolderListing* l = nullptr;
    while (!l && pending) l = pool->listed_folder(id, name, &pending);
    return l;
  };
  ASSERT_NE(listed("a"), nullptr);
  ASSERT_NE(listed("b"), nullptr);
  ASSERT_NE(listed("missing"), nullptr);
  bool pending = true;
  EXPECT_EQ(pool->listed_folder(id + 1, "b", &pending), nullptr);  // another folder's "b"
  EXPECT_FALSE(pending);
  EXPECT_EQ(pool->listed_folder(id, "c", &pending), nullptr);  // never posted
  EXPECT_FALSE(pending);

  scan::FolderListing missing;
  ASSERT_TRUE(pool->take_folder(id, "missing", &missing));
  EXPECT_FALSE(missing.open_rc.ok());

  scan::FolderListing a;
  ASSERT_TRUE(pool->take_folder(id, "a", &a));
  ASSERT_TRUE(a.open_rc.ok());
  EXPECT_TRUE(a.list_rc.ok());
  OpenFolder own(root_ / "top/a");
  ASSERT_EQ(a.entries.size(), own.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) EXPECT_STREQ(a.entries.name(i), own.entries.name(i));
  a.folder.reset();
  EXPECT_FALSE(pool->take_folder(id, "a", &a)) << "taken once only";

  pool->drop_folders(id);  // closes "b"
  EXPECT_EQ(pool->listed_folder(id, "b", &pending), nullptr);
  EXPECT_FALSE(pending);
}

}  // namespace
