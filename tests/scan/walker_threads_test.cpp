// The walk with reading threads against the walk with one: over seeded trees
// of every kind of entry, every message, scan line and move must come out the
// same and in the same order, whatever the thread count. Also run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/options.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "scan/found_image.h"
#include "scan/walk_policy.h"
#include "scan/walker.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;

// What one walk left behind.
struct WalkOutcome {
  std::string out;
  std::string listing;
  std::map<std::string, Bytes> tree;
};

// A tree from a seed: folders of runs of plain images (known and unknown, of
// accepted, refused and impossible sizes), hidden files and folders, names
// the extension list refuses, ZIP and GZ archives between the images (among
// them damaged ones, ones of two images, ones too large to be read whole and
// ones no one may read), folders within folders, a marked folder, files no
// one may read and a folder no one may enter.
void threads_make_tree(const std::string& root, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t sizes[] = {2048, 4096, 8192, 10240, 16384, 32768, 0, 100, 2047, 33792, 33793, 40000};
  const char* exts[] = {".rom", ".ROM", ".ccc", ".bin", ".rom", ".rom"};
  auto member = [](const std::string& name, const Bytes& data, uint16_t method = 8) {
    testsupport::ZipMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
  };
  const int folders = 2 + static_cast<int>(pick(4));
  for (int f = 0; f < folders; ++f) {
    const std::string dir = f == 0 ? root : root + "/d" + std::to_string(f);
    testsupport::make_dirs(dir);
    const int files = 5 + static_cast<int>(pick(40));
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d", i);
      const uint32_t kind = pick(20);
      const uint32_t size = sizes[pick(12)];
      const uint32_t crc = pick(4) == 0 ? testsupport::known_crc(static_cast<int>(pick(72))) : rng();
      const Bytes img = size >= 4 ? testsupport::make_image(size, crc, seed + i) : Bytes(size, 7);
      if (kind == 0) {
        testsupport::write_file(dir + "/" + name + ".zip", testsupport::zip_of(std::string(name) + ".rom", img));
      } else if (kind == 1) {
        testsupport::write_file(dir + "/" + name + ".gz", testsupport::gzip_of(img));
      } else if (kind == 2) {
        testsupport::write_file(dir + "/." + name + ".rom", img);
      } else if (kind == 3) {
        const std::string path = dir + "/" + name + "-locked.rom";
        testsupport::write_file(path, img);
        testsupport::set_mode(path, 0);
      } else if (kind == 4) {
        // A deflate stream cut short: the unpacking fails.
        testsupport::ZipLayout cut;
        cut.members.push_back(member(std::string(name) + ".rom", img));
        const Bytes packed = testsupport::deflate_raw(img);
        cut.members[0].payload = Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
        cut.members[0].compressed_size = static_cast<uint32_t>(packed.size());
        testsupport::write_file(dir + "/" + name + "-cut.zip", testsupport::build_zip(cut));
      } else if (kind == 5) {
        testsupport::ZipLayout two;
        two.members.push_back(member(std::string(name) + "a.rom", img));
        two.members.push_back(member(std::string(name) + "b.rom", testsupport::make_image(4096, rng(), seed)));
        // Stored filler makes some archives too large to be read whole.
        if (pick(2) == 0) two.members.push_back(member("filler.txt", Bytes(200000, 'x'), 0));
        testsupport::write_file(dir + "/" + name + "-two.zip", testsupport::build_zip(two));
      } else if (kind == 6) {
        const std::string path = dir + "/" + name + "-locked.zip";
        testsupport::write_file(path, testsupport::zip_of(std::string(name) + ".rom", img));
        testsupport::set_mode(path, 0);
      } else {
        testsupport::write_file(dir + "/" + name + exts[pick(6)], img);
      }
    }
    if (f > 0 && pick(3) == 0) testsupport::make_dirs(dir + "/sub");
    // Folders side by side within a folder: folders listed ahead wait at
    // two levels at once.
    if (f > 0 && pick(2) == 0) {
      for (const char* inner : {"/in1", "/in2", "/in3"}) {
        testsupport::make_dirs(dir + inner);
        for (int i = 0; i < 5; ++i) {
          const Bytes img = testsupport::make_image(sizes[pick(6)], rng(), seed + i);
          testsupport::write_file(dir + inner + "/g" + std::to_string(i) + ".rom", img);
        }
      }
    }
  }
  testsupport::make_dirs(root + "/marked");
  testsupport::write_file(root + "/marked/_noscan.Trov", {});
  testsupport::write_file(root + "/marked/a.rom", testsupport::make_image(2048, 1));
  testsupport::make_dirs(root + "/.hidden");
  testsupport::write_file(root + "/.hidden/a.rom", testsupport::make_image(2048, 2));
  testsupport::make_dirs(root + "/shut");
  testsupport::write_file(root + "/shut/a.rom", testsupport::make_image(2048, 3));
  testsupport::set_mode(root + "/shut", 0);
  // Searchable but not listable: its marker still counts.
  testsupport::make_dirs(root + "/peek");
  testsupport::write_file(root + "/peek/_noscan.TrovCoCo", {});
  testsupport::set_mode(root + "/peek", 0111);
  // Folders side by side, whose files the threads may go on into from the
  // folder before: one with an archive and a locked file among them, one
  // marked, one that starts with a folder, one no one may enter, and one of
  // too few files.
  for (int z = 0; z < 8; ++z) {
    const std::string dir = root + "/z" + std::to_string(z);
    testsupport::make_dirs(dir);
    const int files = z == 7 ? 2 : 6;
    for (int i = 0; i < files; ++i) {
      const uint32_t crc = i == 0 ? testsupport::known_crc(z) : rng();
      testsupport::write_file(dir + "/b" + std::to_string(i) + ".rom", testsupport::make_image(4096, crc, seed + i));
    }
    if (z == 1) {
      testsupport::write_file(dir + "/b2.zip", testsupport::zip_of("b2.rom", testsupport::make_image(8192, rng())));
      testsupport::set_mode(dir + "/b3.rom", 0);
    }
    if (z == 2) testsupport::write_file(dir + "/_noscan.Trov", {});
    if (z == 4) {
      testsupport::make_dirs(dir + "/a");
      for (int i = 0; i < 5; ++i) {
        testsupport::write_file(dir + "/a/g" + std::to_string(i) + ".rom", testsupport::make_image(2048, rng()));
      }
    }
  }
  testsupport::set_mode(root + "/z5", 0);
}

// Batches of this many jobs in the big folder's walks, so that a folder of
// a few dozen images holds several.
constexpr size_t kSmallBatch = 16;

// A folder of more images than four batches hold, with an archive, a file
// of no use and a locked image among them, the seed placing them about the
// batches' ends, and a folder of images after it that the last batch may
// run on into.
void threads_make_big_folder(const std::string& root, uint32_t seed) {
  std::mt19937 rng(seed);
  const int images = static_cast<int>(4 * kSmallBatch) + 5;
  const Bytes unknown = testsupport::make_image(2048, 0x5eed0000u + seed);
  testsupport::make_dirs(root);
  for (int i = 0; i < images; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "i%03d.rom", i);
    const bool known = i % 7 == 0;
    testsupport::write_file(root + "/" + name,
                            known ? testsupport::make_image(2048, testsupport::known_crc(i % 72)) : unknown);
  }
  const int near_end = static_cast<int>(kSmallBatch) - 3 + static_cast<int>(rng() % 6);
  char name[32];
  std::snprintf(name, sizeof name, "i%03d.gz", near_end);
  testsupport::write_file(root + "/" + name, testsupport::gzip_of(testsupport::make_image(4096, rng())));
  std::snprintf(name, sizeof name, "i%03d.txt", near_end + 1);
  testsupport::write_file(root + "/" + name, Bytes(10, 1));
  std::snprintf(name, sizeof name, "i%03d-locked.rom", static_cast<int>(kSmallBatch) + near_end);
  testsupport::write_file(root + "/" + name, unknown);
  testsupport::set_mode(root + "/" + name, 0);
  testsupport::make_dirs(root + "/sub");
  for (int i = 0; i < 6; ++i) {
    testsupport::write_file(root + "/sub/s" + std::to_string(i) + ".rom", testsupport::make_image(2048, rng()));
  }
}

// One walk of a fresh copy of the seed's tree, run as an ordinary user where
// the test runs as root, so that the locked files really cannot be read.
WalkOutcome threads_walk(uint32_t seed, int threads, const core::Settings& opts,
                         void (*make_tree)(const std::string&, uint32_t) = threads_make_tree,
                         size_t batch_most = scan::kBatchMost) {
  testsupport::TempDir d;
  testsupport::HomeAndCwdGuard guard;  // after d: undone before it goes
  testsupport::set_mode(d.path(), 0777);
  testsupport::make_dirs(d / "home");
  testsupport::make_dirs(d / "work");
  testsupport::set_mode(d / "home", 0777);
  testsupport::set_mode(d / "work", 0777);
  testsupport::set_env(testsupport::home_var(), d / "home");
  platform::reset_faults();
  WalkOutcome w;
  {
    testsupport::AsOrdinaryUser user;
    make_tree(d / "work", seed);
    EXPECT_EQ(platform::set_current_dir(d / "work").code(), platform::kOk);
    testsupport::WalkPieces run;
    run.files_.places.start_dir = d / "home";
    run.settings_ = testsupport::use_settings(run.log_, opts);
    run.buffer_.ensure(run.log_, 0x18000);
    scan::set_read_threads(run.walk_, threads);
    run.walk_.batch_most = batch_most;
    w.out = testsupport::capture_stdout([&] { scan::walk_folder(run.walk_, ".", run.ctx_); });
    scan::close_scan_listing(&run.found_);
  }
  testsupport::set_mode(d / "work/shut", 0755);
  testsupport::set_mode(d / "work/z5", 0755);
  testsupport::set_mode(d / "work/peek", 0755);
  w.listing = testsupport::read_text(d / "home/CoCoScan.txt");
  w.tree = testsupport::snapshot_tree(d / "work");
  platform::reset_faults();
  return w;
}

// Walks the seed's tree with one thread and with two and eight, and checks
// that every output is the same; returns the one-thread output.
std::string threads_compare(uint32_t seed, const core::Settings& opts, const std::string& label,
                            void (*make_tree)(const std::string&, uint32_t) = threads_make_tree,
                            size_t batch_most = scan::kBatchMost) {
  const WalkOutcome one = threads_walk(seed, 1, opts, make_tree, batch_most);
  for (int threads : {2, 8}) {
    const WalkOutcome many = threads_walk(seed, threads, opts, make_tree, batch_most);
    const std::string where = label + " seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads";
    EXPECT_EQ(many.out, one.out) << where;
    EXPECT_EQ(many.listing, one.listing) << where;
    EXPECT_TRUE(many.tree == one.tree) << where;
  }
  return one.out;
}

// The settings of a run: scand, listd and rename as those commands set them,
// and renamed, a rename that also enters folders.
core::Settings threads_settings(const std::string& run) {
  core::Settings o;
  o.mode.scan = run == "scand";
  o.mode.list = run == "listd";
  o.mode.rename = run == "rename" || run == "renamed";
  o.walking.scan_dirs = run == "scand" || run == "renamed";
  o.walking.list_dirs = run == "listd";
  return o;
}

TEST(WalkerThreads, AnyThreadCountGivesTheOneThreadOutputs) {
  std::string seen;  // every one-thread output, to show the trees hold what they should
  for (const char* run : {"scand", "listd", "rename"}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) seen += threads_compare(seed, threads_settings(run), run);
  }
  EXPECT_NE(seen.find("-locked.rom\n"), std::string::npos) << "no locked file was refused";
  EXPECT_NE(seen.find(testsupport::native("Skipping ./marked (noscan file found)\n")), std::string::npos);
  EXPECT_NE(seen.find(testsupport::native("Skipping ./peek (noscan file found)\n")), std::string::npos);
  EXPECT_EQ(seen.find(testsupport::native("Skipping ./shut")), std::string::npos);
  EXPECT_NE(seen.find(testsupport::native("Skipping ./z2 (noscan file found)\n")), std::string::npos);
  // Windows has no mode that keeps a folder from being entered.
  if (!testsupport::kWindows) {
    EXPECT_NE(seen.find("Cannot open folder ./z5"), std::string::npos);
  }
  EXPECT_NE(seen.find("Unrecognized image size in"), std::string::npos);
  EXPECT_NE(seen.find("NOT in"), std::string::npos);
  EXPECT_NE(seen.find("-cut.zip ... skipping"), std::string::npos) << "no damaged archive was met";
  EXPECT_NE(seen.find("-two.zip ... skipping"), std::string::npos) << "no archive of two images was met";
}

TEST(WalkerThreads, AFolderOfManyBatchesGivesTheOneThreadOutputs) {
  for (const char* run : {"scand", "renamed"}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      const std::string out = threads_compare(seed, threads_settings(run), run, threads_make_big_folder, kSmallBatch);
      // Windows has no mode that keeps a file from being read.
      if (!testsupport::kWindows) {
        EXPECT_NE(out.find("-locked.rom\n"), std::string::npos) << run << " seed " << seed;
      }
    }
  }
}

}  // namespace
