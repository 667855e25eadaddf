// Scan runs through the real binary: what is examined (depth, hidden and
// marked folders, the size window), what reaches the scan listing, and that
// odd entries (links, pipes) cannot stop or loop a walk.
//
// A file of a size no image has is the probe for "was this file examined":
// it gives "Unrecognized image size in <name>" in every mode and never
// reaches the rename engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::after_walk_line;
using testsupport::Bytes;
using testsupport::hex8;
using testsupport::Sandbox;

// The third argument mixes size and CRC, so images that differ in just one of them still get
// different values there.
void put_image(const Sandbox& sb, const std::string& rel, uint32_t size, uint32_t crc) {
  testsupport::write_file(sb.work(rel), testsupport::make_image(size, crc, size ^ crc));
}

// A file that no image can be: 100 bytes.
void put_probe(const Sandbox& sb, const std::string& rel) {
  // 100 bytes lies far below 2048, the smallest size that SizeWindowEdges shows being taken.
  testsupport::write_file(sb.work(rel), Bytes(100, 0x55));
}

std::string scan_listing(const Sandbox& sb) { return testsupport::read_text(sb.work("CoCoScan.txt")); }

TEST(CliScan, ListingModesKeepOrDropKnownImages) {
  const uint32_t known = testsupport::known_crc(0);
  const std::string known_line = "\"" + hex8(known) + " known\",\n";
  const std::string new_line = "\"00c0ffee new\",\n";
  struct Case {
    std::vector<std::string> args;
    const char* fault;
    std::string listing;
  };
  // Each listing is compared whole, so order counts too: known.rom is listed before new.CCC, as
  // their names sort.
  const Case cases[] = {
      {{"scan"}, "scan must list every image", known_line + new_line},
      {{"scannew"}, "scannew must leave known images out", new_line},
      {{"scannew", "deep"}, "deep must bring known images back", known_line + new_line},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case: scan runs append to CoCoScan.txt, so a shared one would carry
    // lines over from the case before.
    Sandbox sb;
    put_image(sb, "known.rom", 8192, known);
    // The upper-case extension also checks that the walk matches extensions without regard to
    // case.
    put_image(sb, "new.CCC", 16384, 0x00c0ffeeu);
    auto r = sb.run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_walk_line(r), "") << c.fault;
    EXPECT_EQ(scan_listing(sb), c.listing) << c.fault;
  }
}

TEST(CliScan, SizeWindowEdges) {
  Sandbox sb;
  // Both edges from each side: 2047 and 33793 fail on size alone, 2048 is the smallest size
  // listed, and 33792 passes the size check but is then turned down for its format.
  const uint32_t sizes[] = {2047, 2048, 10240, 33792, 33793};
  for (uint32_t s : sizes) put_image(sb, "s" + std::to_string(s) + ".rom", s, 0x10000u + s);
  auto r = sb.run({"scan"});
  EXPECT_EQ(after_walk_line(r),
            "Unrecognized image size in s2047.rom\n"
            "NOT in Radio Shack Color Computer Format --> s33792.rom\n"
            "Unrecognized image size in s33793.rom\n");
  // Names sort as text, so s10240 comes before s2048. The CRCs differ by size, for example 0x10000
  // + 2048 gives 00010800, which ties each line to its own file.
  EXPECT_EQ(scan_listing(sb), "\"" + hex8(0x10000u + 10240) + " s10240\",\n\"" + hex8(0x10000u + 2048) +
                                  " s2048\",\n");
}

// The same tree is walked in each mode; a mode word ending in "d" is what lets the walk go below
// the start folder.
TEST(CliScan, DepthRulesByMode) {
  struct Case {
    std::vector<std::string> args;
    bool enters;
    const char* fault;
  };
  const Case cases[] = {
      {{"scan"}, false, "scan entered a sub-folder"},
      {{"scannew"}, false, "scannew entered a sub-folder"},
      {{"scand"}, true, "scand did not enter sub-folders"},
      {{"scannewd"}, true, "scannewd did not enter sub-folders"},
      {{"list"}, false, "list entered a sub-folder"},
      {{"listd"}, true, "listd did not enter sub-folders"},
  };
  for (const Case& c : cases) {
    Sandbox sb;
    testsupport::make_dirs(sb.work("Games/more"));
    put_probe(sb, "Games/inner.rom");
    put_probe(sb, "Games/more/deeper.rom");
    put_probe(sb, "top.rom");
    const std::string out = after_walk_line(sb.run(c.args));
    // Depth first, and every message names the folder one level only.
    const std::string below = testsupport::native(
        "Scanning ./Games/*.rom.ccc\n"
        "Unrecognized image size in inner.rom\n"
        "Scanning ./more/*.rom.ccc\n"
        "Unrecognized image size in deeper.rom\n");
    const std::string top = "Unrecognized image size in top.rom\n";
    if (c.enters) {
      // Only the front of the output is compared, because the table also holds list runs, which
      // may print more after the walk. Should the output be shorter than expected, substr returns
      // what there is and the comparison fails.
      EXPECT_EQ(out.substr(0, below.size() + top.size()), below + top) << c.fault;
    } else {
      EXPECT_EQ(out.substr(0, top.size()), top) << c.fault;
      // The comparison above sees only the first line, so the whole output is searched as well: a
      // folder entered after top.rom would show up here.
      EXPECT_EQ(out.find("Games"), std::string::npos) << c.fault;
      EXPECT_EQ(out.find("inner.rom"), std::string::npos) << c.fault;
    }
  }
}

TEST(CliScan, HiddenAndMarkedFoldersAreNotWalked) {
  Sandbox sb;
  testsupport::make_dirs(sb.work(".hidden"));
  put_probe(sb, ".hidden/h.rom");
  testsupport::make_dirs(sb.work("m1/below"));
  // An empty marker is enough, since its name alone counts. It also shuts off m1/below, whose
  // probe must stay unreported.
  testsupport::write_text(sb.work("m1/_noscan.Trov"), "");
  put_probe(sb, "m1/x.rom");
  put_probe(sb, "m1/below/y.rom");
  testsupport::make_dirs(sb.work("m2"));
  testsupport::write_text(sb.work("m2/_noscan.TrovCoCo"), "");
  put_probe(sb, "m2/z.rom");
  // A marker in the start folder has no effect.
  testsupport::write_text(sb.work("_noscan.Trov"), "");
  put_probe(sb, "top.rom");
  auto r = sb.run({"scand"});
  // A marked folder is announced before its marker is found, hence two lines for each, while
  // .hidden gets none. The exact match also proves that h.rom, x.rom, y.rom and z.rom were not
  // examined.
  EXPECT_EQ(after_walk_line(r), testsupport::native("Scanning ./m1/*.rom.ccc\n"
                                                    "Skipping ./m1 (noscan file found)\n"
                                                    "Scanning ./m2/*.rom.ccc\n"
                                                    "Skipping ./m2 (noscan file found)\n"
                                                    "Unrecognized image size in top.rom\n"));
}

// A name passed to printf as the format would make %s and %n use arguments that were never given.
// The folder name tests the walk line, 5%s.rom the size message and ok%n.rom the listing.
TEST(CliScan, NamesWithPerCentSignsAreData) {
  Sandbox sb;
  testsupport::make_dirs(sb.work("100%s %n%d"));
  put_probe(sb, "100%s %n%d/5%s.rom");
  put_image(sb, "100%s %n%d/ok%n.rom", 4096, 0x0000abcdu);
  auto r = sb.run({"scand"});
  EXPECT_EQ(after_walk_line(r), testsupport::native("Scanning ./100%s %n%d/*.rom.ccc\n"
                                                    "Unrecognized image size in 5%s.rom\n"));
  EXPECT_EQ(scan_listing(sb), "\"0000abcd ok%n\",\n");
}

// A link back up the tree and a pipe dressed as an image: the walk must end,
// without entering the link or waiting on the pipe.
TEST(CliScan, LinkLoopAndPipeCannotHoldTheWalk) {
  Sandbox sb;
  testsupport::make_dirs(sb.work("sub"));
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  if (!testsupport::make_fifo(sb.work("x.rom"))) GTEST_SKIP() << "no FIFOs on this system";
  ASSERT_TRUE(testsupport::make_symlink("..", sb.work("sub/up")));
  ASSERT_TRUE(testsupport::make_symlink(".", sb.work("self")));
  put_image(sb, "sub/real.rom", 2048, 0x00000777u);
  // Started without waiting, so that a walk that hangs fails this test after 30 s and does not
  // hold up the whole suite.
  const int pid = sb.spawn({"scand"});
  ASSERT_GT(pid, 0);
  const int status = testsupport::wait_child(pid, 30000);
  if (status < 0) {
    // Kill and reap before the assertion below, which returns from the test at once and would
    // leave the child running in the sandbox.
    testsupport::kill_child(pid);
    (void)testsupport::wait_child(pid, -1);
  }
  ASSERT_GE(status, 0) << "the walk did not end within 30 s";
  EXPECT_EQ(status, 0);
  testsupport::RunResult r;
  r.out = testsupport::read_text(sb.root() + testsupport::native("/spawn.out"));
  EXPECT_EQ(after_walk_line(r), testsupport::native("Scanning ./sub/*.rom.ccc\n"));
  EXPECT_EQ(scan_listing(sb), "\"00000777 real\",\n");
}

TEST(CliScan, ListingNamesAreCutAtTheLastDotAndRunsAppend) {
  Sandbox sb;
  put_image(sb, "my.game.rom", 2048, 0x0000beefu);
  EXPECT_EQ(after_walk_line(sb.run({"scan"})), "");
  // The second run adds the same line again; entries already in the listing are not merged.
  EXPECT_EQ(after_walk_line(sb.run({"scan"})), "");
  EXPECT_EQ(scan_listing(sb), "\"0000beef my.game\",\n\"0000beef my.game\",\n");
}

// Parts reach the joiner only when the extension list lets them through.
TEST(CliScan, MultipartJoinWithConfiguredExtensions) {
  Sandbox sb;
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.1\n");
  const Bytes whole = testsupport::make_image(32768, 0x00005eedu);
  // The CRC 00005eed belongs to the whole 32768 bytes, so the listing can show it only if both
  // halves were joined in the right order.
  testsupport::write_file(sb.work("game.1"), Bytes(whole.begin(), whole.begin() + 16384));
  testsupport::write_file(sb.work("game.2"), Bytes(whole.begin() + 16384, whole.end()));
  auto r = sb.run({"scan"});
  const std::string walk_line = testsupport::native("Scanning ./*.1\n");
  const size_t at = r.out.find(walk_line);
  // This must stop the test: npos plus the line's length wraps round to a small offset, and the
  // check below would then compare the wrong text.
  ASSERT_NE(at, std::string::npos) << "the configured extension list was not used:\n" << r.out;
  EXPECT_EQ(r.out.substr(at + walk_line.size()), "Scanning Multipart file game.2\nlen: 16384\n");
  EXPECT_EQ(testsupport::read_file(sb.work("game.smd")), whole);
  EXPECT_EQ(scan_listing(sb), "\"00005eed game\",\n");
}

// A split image among other images is joined whatever the readers: the
// reading threads keep no bytes, so the walk reads the first part again for
// the join.
TEST(CliScan, MultipartJoinAmongImagesReadByThreads) {
  for (const char* readers : {"TROVCOCO_THREADS=1", "TROVCOCO_THREADS=8"}) {
    SCOPED_TRACE(readers);
    Sandbox sb;
    testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.1\n");
    const Bytes whole = testsupport::make_image(32768, 0x00005eedu);
    testsupport::write_file(sb.work("game.1"), Bytes(whole.begin(), whole.begin() + 16384));
    testsupport::write_file(sb.work("game.2"), Bytes(whole.begin() + 16384, whole.end()));
    std::string listing;
    // The names sort on both sides of "game", so the join falls in the middle of the walk, with
    // images before and after it.
    for (const char* name : {"a", "b", "c", "d", "e", "h"}) {
      // For "a" (0x61) this gives 0x1061, listed as "00001061 a".
      const uint32_t crc = 0x00001000u + static_cast<uint32_t>(name[0]);
      testsupport::write_file(sb.work(std::string(name) + ".1"), testsupport::make_image(8192, crc));
      char line[32];
      std::snprintf(line, sizeof line, "\"%08x %s\",\n", crc, name);
      listing += line;
      // The joined image is expected in the place of game.1, between e and h, with one reader as
      // with eight.
      if (name[0] == 'e') listing += "\"00005eed game\",\n";
    }
    (void)sb.run({"scan"}, "", "", {readers});
    EXPECT_EQ(testsupport::read_file(sb.work("game.smd")), whole);
    EXPECT_EQ(scan_listing(sb), listing);
  }
}

}  // namespace
