// A move across file systems claims its source before it copies it: no
// other file put under the source's name meanwhile is copied or removed in
// its place, a link is moved as a link and never copied through, and a claim
// that a stop left is given its name back. The switch that sends a move the
// way across file systems lets these run on one file system (and under
// Wine); the swap race runs on a second file system where there is one.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

const Bytes kA = {'a', 'a', 'a'};
const Bytes kB = {'b', 'b'};
const std::string kEllipsis = "\xE2\x80\xA6";

// The next move takes the way across file systems, on whatever it lies.
void claim_next_move_across() { platform::fault_arm(platform::FaultOp::kMoveAcross, 1, 1); }

// What a folder holds, a link by its text ("-> text") and a file by its bytes.
std::map<std::string, std::string> claim_listing(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::vector<platform::DirEntry> entries;
  EXPECT_EQ(platform::list_folder(folder, &entries).code(), platform::kOk);
  for (const platform::DirEntry& e : entries) {
    const std::string path = folder + platform::kSep + e.name;
    const std::string link = testsupport::link_text(path);
    if (!link.empty()) {
      out[e.name] = "-> " + link;
    } else if (!e.is_dir) {
      const Bytes bytes = testsupport::read_file(path);
      out[e.name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

TEST(ClaimNames, HoldTheSourcesNameAndNothingElseIsOne) {
  EXPECT_EQ(platform::move_claim_path("g05.rom"), ".g05.rom.TrovClaim" + kEllipsis);
  EXPECT_EQ(platform::move_claim_path(testsupport::native("sub/dir/g05.rom")),
            testsupport::native("sub/dir/.g05.rom.TrovClaim") + kEllipsis);
  struct Case {
    std::string name;
    const char* original;  // null: not a claim
  } cases[] = {
      {".g05.rom.TrovClaim" + kEllipsis, "g05.rom"},
      {"..hidden.rom.TrovClaim" + kEllipsis, ".hidden.rom"},
      {".TrovClaim" + kEllipsis, nullptr},              // no source name inside
      {"..TrovClaim" + kEllipsis, nullptr},             // "." is no name
      {"...TrovClaim" + kEllipsis, nullptr},            // nor ".."
      {"g05.rom.TrovClaim" + kEllipsis, nullptr},       // not hidden
      {".g05.rom.TrovClaim", nullptr},                  // an extension a list could hold
      {".g05.rom.trovclaim" + kEllipsis, nullptr},      // letter case counts
      {".g05.rom.TrovClaim" + kEllipsis + ".rom", nullptr},
      {".a/b.TrovClaim" + kEllipsis, nullptr},          // a path, not a name
      {".TrovMove0.part" + kEllipsis, nullptr},
  };
  for (const Case& c : cases) {
    std::string original = "untouched";
    EXPECT_EQ(platform::is_move_claim(c.name, &original), c.original != nullptr) << c.name;
    EXPECT_EQ(original, c.original ? c.original : "untouched") << c.name;
    if (c.original) {
      EXPECT_FALSE(platform::is_move_temporary(c.name)) << c.name;
    }
  }
}

TEST(ClaimedMove, LeavesTheBytesAtTheTargetAndNoClaimOrTemporary) {
  TempDir d;
  testsupport::make_dirs(d / "to");
  const Bytes big = testsupport::make_image(300000, 0x12345678u, 3);
  testsupport::write_file(d / "img", big);
  platform::reset_faults();
  claim_next_move_across();
  ASSERT_EQ(platform::move_file(d / "img", d / "to/moved").code(), platform::kOk);
  EXPECT_EQ(platform::fault_calls(platform::FaultOp::kMoveAcross), 1);
  platform::reset_faults();
  EXPECT_EQ(claim_listing(d.path()).count(".img.TrovClaim" + kEllipsis), 0u);
  EXPECT_FALSE(testsupport::file_exists(d / "img"));
  EXPECT_EQ(testsupport::snapshot_tree(d / "to"), (std::map<std::string, Bytes>{{"moved", big}}));
}

// A claim name that is taken (a stopped run's, not given back yet) is no
// taken target: the move fails with another reason and both files stay.
TEST(ClaimedMove, ATakenClaimNameLeavesBothFilesAndIsNoTakenTarget) {
  TempDir d;
  testsupport::write_file(d / "img", kA);
  testsupport::write_file(d / (".img.TrovClaim" + kEllipsis), kB);
  platform::reset_faults();
  claim_next_move_across();
  const int rc = platform::move_file(d / "img", d / "moved").code();
  platform::reset_faults();
  EXPECT_NE(rc, platform::kOk);
  EXPECT_NE(rc, platform::kErrAlreadyExists);
  EXPECT_NE(rc, platform::kErrAccessDenied);
  EXPECT_EQ(claim_listing(d.path()),
            (std::map<std::string, std::string>{{"img", "aaa"}, {".img.TrovClaim" + kEllipsis, "bb"}}));
}

TEST(ClaimedMove, AStoppedClaimGetsItsNameBackUnlessTheNameIsTaken) {
  TempDir d;
  const std::string claim = ".img.TrovClaim" + kEllipsis;
  EXPECT_NE(platform::restore_move_claim(d / "img").code(), platform::kOk) << "no claim";
  testsupport::write_file(d / claim, kA);
  testsupport::write_file(d / "img", kB);
  EXPECT_EQ(platform::restore_move_claim(d / "img").code(), platform::kErrAlreadyExists);
  EXPECT_EQ(claim_listing(d.path()), (std::map<std::string, std::string>{{"img", "bb"}, {claim, "aaa"}}));
  ASSERT_EQ(platform::remove_file(d / "img").code(), platform::kOk);
  EXPECT_EQ(platform::restore_move_claim(d / "img").code(), platform::kOk);
  EXPECT_EQ(claim_listing(d.path()), (std::map<std::string, std::string>{{"img", "aaa"}}));
  testsupport::make_dirs(d / claim);
  EXPECT_NE(platform::restore_move_claim(d / "img2").code(), platform::kOk);
  EXPECT_NE(platform::restore_move_claim(d / "img").code(), platform::kOk) << "a folder is no claim of ours";
  EXPECT_TRUE(testsupport::dir_exists(d / claim));
}

// A link among the images is moved as a link, its text as it was, across
// file systems as on one; what it points at is never copied.
TEST(ClaimedMove, ALinkIsMovedAsALinkAndNeverCopiedThrough) {
  if (testsupport::kWindows) GTEST_SKIP() << "the tests make no links on Windows";
  TempDir d;
  testsupport::make_dirs(d / "outside");
  testsupport::make_dirs(d / "coll");
  testsupport::make_dirs(d / "to");
  testsupport::write_file(d / "outside/secret", kA);
  ASSERT_TRUE(testsupport::make_symlink("../outside/secret", d / "coll/lnk"));
  platform::reset_faults();
  claim_next_move_across();
  ASSERT_EQ(platform::move_file(d / "coll/lnk", d / "to/lnk").code(), platform::kOk);
  platform::reset_faults();
  EXPECT_EQ(testsupport::link_text(d / "to/lnk"), "../outside/secret");
  EXPECT_TRUE(claim_listing(d / "coll").empty());
  EXPECT_EQ(testsupport::read_file(d / "outside/secret"), kA);
}


// The second process of the swap race. In its current folder it exchanges
// what live/g05.rom holds for the image, another file and a link, over and
// over, with no-replace renames only, until it is killed. At the end of each
// round it moves "tick0" to "tick1" or back, so the race can tell when a
// round has ended: on Windows a rename holds the file open while it works,
// and the race must not read a file the swapper still holds.
TEST(ClaimSwapper, DISABLED_SwapsUntilKilled) {
  const std::string image = testsupport::native("live/g05.rom");
  const std::string held = testsupport::native("live/held");
  const std::string decoy = testsupport::native("live/decoy.rom");
  const std::string link = testsupport::native("live/lnk");
  for (;;) {
    (void)platform::move_file(image, held);
    (void)platform::move_file(decoy, image);
    (void)platform::move_file(image, decoy);
    (void)platform::move_file(link, image);
    (void)platform::move_file(image, link);
    (void)platform::move_file(held, image);
    if (!platform::move_file("tick0", "tick1").ok()) (void)platform::move_file("tick1", "tick0");
  }
}

// Waits until the swapper in `root` ends a round after this call began;
// false when it does not before the test's deadline.
bool claim_swapper_round(const std::string& root) {
  const std::string tick = root + platform::kSep + "tick0";
  const bool was = testsupport::file_exists(tick);
  const auto deadline = testsupport::child_deadline();
  while (testsupport::file_exists(tick) == was) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The source of a move across file systems is exchanged, while it moves, for
// another file and for a link, in a loop. Whatever the move took, every
// file's bytes are there exactly once, the link is still a link, and what it
// points at is never copied. (A move that opened its source by name and
// removed it by name lost the image and doubled the other file; one that
// followed links copied the outside file into the collection.)
TEST(ClaimedMove, ASwapRaceLosesNoBytesAndNeverCopiesThroughALink) {
  constexpr int kRuns = 300;
  TempDir d;
  testsupport::OtherFsDir far(d.path());
  // Without a second file system the switch sends each move the way across.
  const std::string target = far.ok() ? far.path() : d / "far";
  if (!far.ok()) testsupport::make_dirs(target);
  testsupport::make_dirs(d / "outside");
  const Bytes secret = testsupport::make_image(4096, 0x5ec2e7u, 1);
  testsupport::write_file(d / "outside/secret", secret);
  const bool links = !testsupport::kWindows;

  std::string self;
  ASSERT_EQ(platform::get_program_path(&self).code(), platform::kOk);
  testsupport::write_text(d / "in.txt", "");
  testsupport::write_text(d / "tick0", "");
  const int pid = testsupport::start_child(
      {self, "--gtest_filter=ClaimSwapper.DISABLED_SwapsUntilKilled", "--gtest_also_run_disabled_tests"}, d.path(),
      {}, d.path(), d / "in.txt", d / "swapper-out.txt", d / "swapper-err.txt");
  // Runs race only once the swapper swaps.
  ASSERT_TRUE(claim_swapper_round(d.path())) << "the swapper did not start";

  std::map<std::string, int> took;  // what the moves took
  for (int k = 0; k < kRuns && !HasFailure(); ++k) {
    const Bytes image = testsupport::make_image(65536, 0x11000000u + static_cast<uint32_t>(k), 2);
    const Bytes other = testsupport::make_image(65536, 0x22000000u + static_cast<uint32_t>(k), 3);
    // Each run starts with another of them under the source's name.
    testsupport::make_dirs(d / "stage");
    const char* names[] = {"stage/g05.rom", "stage/decoy.rom", "stage/lnk"};
    const int kinds = links ? 3 : 2;
    for (int i = 0; i < kinds; ++i) {
      const std::string at = d / names[(i + k) % kinds];
      if (i == 0) testsupport::write_file(at, image);
      if (i == 1) testsupport::write_file(at, other);
      if (i == 2) {
        ASSERT_TRUE(testsupport::make_symlink(d / "outside/secret", at));
      }
    }
    ASSERT_EQ(platform::move_file(d / "stage", d / "live").code(), platform::kOk);
    const std::string out = target + platform::kSep + "out" + std::to_string(k);
    if (!far.ok()) claim_next_move_across();
    const int rc = platform::move_file(d / "live/g05.rom", out).code();
    platform::reset_faults();
    // The swapper's renames inside fail from here on.
    const std::string done = d / ("done" + std::to_string(k));
    ASSERT_EQ(platform::move_file(d / "live", done).code(), platform::kOk);
    ASSERT_TRUE(claim_swapper_round(d.path())) << "the swapper stopped";

    // What each name holds, told by what it is.
    const std::string as_image(image.begin(), image.end());
    const std::string as_other(other.begin(), other.end());
    const std::string as_secret(secret.begin(), secret.end());
    auto label = [&](const std::string& what) {
      if (what == as_image) return std::string("the image");
      if (what == as_other) return std::string("the other file");
      if (what == as_secret) return std::string("a copy of the outside file");
      if (what.rfind("-> ", 0) == 0) return "a link " + what;
      return "another file of " + std::to_string(what.size()) + " bytes";
    };
    std::map<std::string, int> have;
    std::map<std::string, std::string> all = claim_listing(done);
    for (const auto& [name, what] : claim_listing(target)) all["far/" + name] = what;
    for (const auto& [name, what] : all) {
      ++have[label(what)];
      const std::string bare = name.substr(name.find('/') + 1);
      std::string original;
      EXPECT_FALSE(platform::is_move_temporary(bare) || platform::is_move_claim(bare, &original))
          << "run " << k << " left " << name;
    }
    std::map<std::string, int> want = {{"the image", 1}, {"the other file", 1}};
    if (links) want["a link -> " + d / "outside/secret"] = 1;
    std::string found;
    for (const auto& [name, what] : all) found += " " + name + ": " + label(what) + ";";
    EXPECT_EQ(have, want) << "run " << k << " (move returned " << rc << "):" << found;
    const std::string moved = "far/out" + std::to_string(k);
    EXPECT_EQ(rc == platform::kOk, all.count(moved) == 1) << "run " << k;
    ++took[rc == platform::kOk ? label(all[moved]) : "nothing"];
    testsupport::remove_tree(done);
    if (rc == platform::kOk) {
      ASSERT_EQ(platform::remove_file(out).code(), platform::kOk);
    }
  }
  testsupport::kill_child(pid);
  int status = 0;
  (void)testsupport::wait_or_kill(pid, &status, testsupport::child_deadline());
  EXPECT_EQ(testsupport::read_file(d / "outside/secret"), secret);
  std::cout << "the moves took";
  for (const auto& [what, n] : took) std::cout << " " << what << " " << n << " times;";
  std::cout << "\n";
}

}  // namespace
