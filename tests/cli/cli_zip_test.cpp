// What ZIP and GZ archives do on their own, through the real binary: damaged
// or hostile archives end with their message (and a line in Trov_ZIP.txt)
// while the walk goes on, quiet runs still log, archives made by zip and
// gzip are read, and GZ files that are no usable gzip. What every archive
// kind does alike is in cli_archive_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::has;
using testsupport::have_line;
using testsupport::hex8;
using testsupport::Sandbox;
using testsupport::ZipLayout;
using testsupport::ZipMember;

// The console prints one of these two lines under "Error in zipfile". Trov_ZIP.txt holds a shorter
// reason instead, so the tests below spell out both texts.
const char kCorrupt[] = "The zipfile seems to be corrupt, please check it";
const char kUnsupported[] = "The format of this zipfile is not supported, please recompress it";

// The image is 8192 bytes long and carries the CRC of row `row` of the known images, which is what
// lets a run recognise it and give it that row's name. Tests that fake a trailer for it must
// therefore claim a length of 8192.
Bytes known_image(int row) { return testsupport::make_image(8192, testsupport::known_crc(row), 77u + row); }

// Method 8 is deflate and 0 is stored. The other fields keep ZipMember's defaults, so a test can
// overwrite a single one afterwards and make just that claim false.
ZipMember member(const std::string& name, const Bytes& data, uint16_t method = 8) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  return m;
}

// This serves archives with nothing special outside their members. A test that needs a comment or
// a false directory size fills a ZipLayout itself.
Bytes zip_members(std::vector<ZipMember> members) {
  ZipLayout layout;
  layout.members = std::move(members);
  return testsupport::build_zip(layout);
}

// A gzip file whose trailer names `crc` and `length` but whose deflate data
// is garbage.
Bytes unreadable_gz(uint32_t crc, uint32_t length) {
  Bytes b = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  // Deflate reads bits from the low end, so the first FF byte announces a last block of the
  // reserved type 3. Inflating fails at the first block, whatever the trailer says.
  b.insert(b.end(), 200, 0xFF);
  for (uint32_t v : {crc, length}) {
    // Gzip stores both trailer values with the low byte first: a length of 8192 (0x2000) becomes
    // 00 20 00 00. The CRC must come before the length.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return b;
}

// The path is relative to the work folder. `ext` includes its dot and is the extension of the
// archive, not of the image inside, because an archive is renamed whole: row 5 in a gzip file ends
// in ".gz".
std::string ren(int row, const std::string& ext) {
  return "CoCoRen/" + testsupport::known_name(row) + ext;
}

// The member holds 4000 bytes but claims 0xFFFFFFFF, one byte less than 4 GiB. That is a matter of
// size, not of damage, so the console gets the size message without "Error in zipfile".
TEST(CliZip, RenamePassesOverAMemberOfNoImageSize) {
  const struct {
    const char* label;
    Bytes zip;
    std::string walk;  // with NAME for the archive's name
  } cases[] = {
      {"a member of 4 GiB", [] {
         ZipMember m = member("big.rom", Bytes(4000, 1));
         m.uncompressed_size = 0xFFFFFFFF;
         return zip_members({m});
       }(),
       "Unrecognized image size in NAME\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    testsupport::write_file(sb.work("x.zip"), c.zip);
    auto r = sb.run({"rename"});
    std::string want = c.walk;
    // The 4 is the length of "NAME", so the row's text becomes "Unrecognized image size in x.zip".
    // A row without the placeholder would be compared as it stands.
    if (size_t at = want.find("NAME"); at != std::string::npos) want.replace(at, 4, "x.zip");
    EXPECT_EQ(walk_output(r), want);
    EXPECT_EQ(testsupport::read_file(sb.work("x.zip")), c.zip) << "left where it was";
    EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
  }
}

// Each row is scanned in a sandbox of its own, since the log is compared as a whole and lines from
// another row would spoil it. All rows but the last expect an error; the last is a sound archive
// that must pass without a word.
TEST(CliZip, DamagedArchivesAreReportedAndSkipped) {
  const Bytes img = known_image(0);
  // The member is taken by value, changed and returned, so a row can damage its own copy inside
  // the table's initializer.
  auto with = [](ZipMember m, auto change) {
    change(m);
    return m;
  };
  ZipLayout commented;
  commented.members = {member("a.rom", img)};
  // A ZIP comment follows the end record, so here that record lies 3000 bytes further from the end
  // of the file than usual and the reader has to search back for it.
  commented.comment = Bytes(3000, 'c');
  const std::string text = "not an archive\n";
  // One row keeps only the first 100 bytes of this stream, so the image must pack to more than 100
  // bytes, or the row would not be a short stream.
  const Bytes packed = testsupport::deflate_raw(img);
  const struct {
    const char* label;
    Bytes zip;
    const char* reason;       // in Trov_ZIP.txt; empty: no error
    const char* explanation;  // on the console
    bool opens;               // the member fails, not the archive
  } cases[] = {
      {"a 0-byte file", {}, "Empty file", kCorrupt, false},
      {"a text file named .zip", Bytes(text.begin(), text.end()), "Reading ECD", kCorrupt, false},
      {"no entries", testsupport::build_zip(ZipLayout{}), "Cannot span disks", kUnsupported, false},
      {"method 6", zip_members({member("a.rom", img, 6)}), "Compression method unsupported",
       kUnsupported, true},
      {"version needed 21",
       zip_members({with(member("a.rom", img), [](ZipMember& m) { m.version_needed = 21; })}),
       "Version too new", kUnsupported, true},
      {"stored sizes differ",
       zip_members({with(member("a.rom", img, 0), [](ZipMember& m) { m.uncompressed_size = 8000; })}),
       "Wrong uncompressed size in store compression", kCorrupt, true},
      {"a short deflate stream",
       zip_members({with(member("a.rom", img),
                         [&](ZipMember& m) { m.payload = Bytes(packed.begin(), packed.begin() + 100); })}),
       "Inflating compressed data", kCorrupt, true},
      {"a 3000-byte comment", testsupport::build_zip(commented), "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    testsupport::write_file(sb.work("x.zip"), c.zip);
    auto r = sb.run({"scan"});
    EXPECT_EQ(r.exit_code, 0);
    std::string walk;
    if (*c.reason) {
      // The last line tells how far the reader came. Method 6 is met only at the member, so the
      // archive counts as opened and the line is "Error reading x.zip ... skipping"; a text file
      // has no end record and gives "x.zip is not a ZIP file".
      walk = std::string("Error in zipfile x.zip\n") + c.explanation + "\n" +
             (c.opens ? "Error reading x.zip ... skipping\n" : "x.zip is not a ZIP file\n");
    }
    EXPECT_EQ(walk_output(r), walk);
    EXPECT_EQ(testsupport::read_text(sb.work("Trov_ZIP.txt")),
              *c.reason ? std::string("Error in zipfile x.zip: ") + c.reason + "\n" : "");
    EXPECT_EQ(testsupport::read_file(sb.work("x.zip")), c.zip);
  }
}

TEST(CliZip, QuietKeepsTheConsoleSilentButStillLogs) {
  Sandbox sb;
  testsupport::write_file(sb.work("x.zip"), {});
  auto r = sb.run({"scan", "quiet"});
  // The whole of standard output is compared here, not just the walk's part, so banner and
  // statistics must be absent too.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::read_text(sb.work("Trov_ZIP.txt")), "Error in zipfile x.zip: Empty file\n");
}

// Every bad archive is a small file with a huge number in one of its fields. The run must neither
// allocate nor loop by that number, and must still rename good.zip in the same folder.
TEST(CliZip, HostileClaimsEndQuicklyAndTheWalkGoesOn) {
  ZipLayout huge_dir;
  huge_dir.members = {member("a.rom", known_image(1))};
  huge_dir.directory_size = 0xFFFFFFFF;
  ZipMember huge = member("a.rom", Bytes(5000, 7));
  huge.uncompressed_size = 0xFFFFFFFF;
  // Both sizes lie, while the data is 5000 bytes. The expected log is empty, because the member is
  // passed over for its size before anything is reported as damage.
  huge.compressed_size = 0xFFFFFFFF;
  ZipMember long_name = member("b.rom", known_image(2));
  // 65535 is the largest value the 16-bit name length can hold, and it reaches far beyond a
  // directory of two short entries.
  long_name.dir_name_length = 0xFFFF;
  const struct {
    const char* label;
    Bytes zip;
    const char* walk;  // before the good archive's (silent) rename
    const char* log;
  } cases[] = {
      {"a directory size of 4 GiB", testsupport::build_zip(huge_dir),
       "Error in zipfile bad.zip\nThe zipfile seems to be corrupt, please check it\n"
       "bad.zip is not a ZIP file\n",
       "Error in zipfile bad.zip: Reading central directory\n"},
      {"a member of 4 GiB", zip_members({huge}), "Unrecognized image size in bad.zip\n", ""},
      // The image before the damaged record is not renamed: what the
      // damage hides could be a second image.
      {"a name length past the directory", zip_members({member("a.rom", known_image(1)), long_name}),
       "Error in zipfile bad.zip\nThe zipfile seems to be corrupt, please check it\n",
       "Error in zipfile bad.zip: Invalid filename length in directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    // A 1 GiB address-space limit makes any allocation sized by the claim fail.
#if !defined(TROV_SANITIZED)
    if (!testsupport::kWindows && !std::getenv("TROV_WRAPPER") && testsupport::file_exists("/usr/bin/prlimit")) {
      // The limit is 1024 * 1024 * 1024 bytes. Where the wrapper cannot be used the test still
      // runs, and then only the messages and the time bound catch a claim that is believed.
      sb.set_wrapper({"/usr/bin/prlimit", "--as=1073741824"});
    }
#endif
    testsupport::write_file(sb.work("bad.zip"), c.zip);
    testsupport::write_file(sb.work("good.zip"), testsupport::zip_of("g.rom", known_image(0)));
    // The steady clock does not jump when the system time is set, so the measured span stays true.
    const auto start = std::chrono::steady_clock::now();
    auto r = sb.run({"rename"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(walk_output(r), c.walk);
    EXPECT_EQ(testsupport::read_text(sb.work("Trov_ZIP.txt")), c.log);
    EXPECT_TRUE(testsupport::file_exists(sb.work("bad.zip"))) << "never renamed";
    EXPECT_TRUE(testsupport::file_exists(sb.work(ren(0, ".zip")))) << "the walk went on";
  }
}

TEST(CliZip, InfoZipArchiveIsRenamed) {
  if (testsupport::kWindows) GTEST_SKIP() << "the zip oracle runs in the Linux build";
  // On Linux a missing tool fails the test instead of skipping it, so this check cannot drop out
  // unnoticed.
  if (std::system("command -v zip >/dev/null 2>&1") != 0) FAIL() << "zip (Debian package zip) is not installed";
  Sandbox sb;
  testsupport::TempDir src;
  Bytes img = known_image(3);
  testsupport::write_file(src / "Game.ccc", img);
  // Changing into the folder first stores the member as plain Game.ccc. The image stays outside
  // the work folder, so the walk can find it only through the archive. The single quotes require
  // paths without a single quote in them.
  const std::string cmd = "cd '" + src.path() + "' && zip -q -9 '" + sb.work("made.zip") + "' Game.ccc";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_TRUE(testsupport::file_exists(sb.work(ren(3, ".zip"))));
}

TEST(CliGz, RenameUnpacksEvenAKnownTrailerCrc) {
  // List runs take the trailer's CRC (cli_archive_test.cpp); rename runs
  // unpack, and the garbage shows.
  Sandbox sb;
  // Going by the trailer alone this file would pass for known image 4, with the right CRC and the
  // right length.
  testsupport::write_file(sb.work("a.gz"), unreadable_gz(testsupport::known_crc(4), 8192));
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "Error reading a.gz ... skipping\n");
  EXPECT_TRUE(testsupport::file_exists(sb.work("a.gz")));
}

TEST(CliGz, ByteAfterTheMemberStartsNoMemberWithoutTheSignature) {
  // One stray 1F byte after the member, then the trailer again so that the
  // file's last eight bytes still give the image's CRC and length.
  Bytes gz = testsupport::gzip_of(known_image(5));
  const Bytes trailer(gz.end() - 8, gz.end());
  // 1F is only the first half of the signature 1F 8B. The byte after it is the low byte of the
  // repeated CRC, so the test needs a row whose CRC does not end in 8B.
  gz.push_back(0x1F);
  gz.insert(gz.end(), trailer.begin(), trailer.end());
  Sandbox sb;
  testsupport::write_file(sb.work("x.gz"), gz);
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "");
  // The stray bytes must survive: the file gets its new name but is not written anew.
  EXPECT_EQ(testsupport::read_file(sb.work(ren(5, ".gz"))), gz);
}

TEST(CliGz, KnownImageRenamesTheFileWithGz) {
  if (testsupport::kWindows) GTEST_SKIP() << "the gzip oracle runs in the Linux build";
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) FAIL() << "gzip is not installed";
  Sandbox sb;
  testsupport::write_file(sb.work("game.rom"), known_image(5));
  // gzip replaces its input with game.rom.gz, so no loose image is left that could be renamed in
  // its place.
  ASSERT_EQ(std::system(("gzip -9 '" + sb.work("game.rom") + "'").c_str()), 0);
  // The upper-case extension must be recognised as well, and the new name has it in lower case.
  ASSERT_EQ(std::rename(sb.work("game.rom.gz").c_str(), sb.work("GAME.GZ").c_str()), 0);
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_TRUE(testsupport::file_exists(sb.work(ren(5, ".gz"))));
  EXPECT_FALSE(testsupport::file_exists(sb.work("GAME.GZ")));
}

TEST(CliGz, FilesThatAreNoUsableGzip) {
  const Bytes good = testsupport::gzip_of(known_image(0));
  Bytes too_long = good;
  // The low byte comes first, so 01 80 00 00 reads as 0x8001, one more than the 32768 of the row's
  // label. Such a file is passed over without a message.
  too_long[too_long.size() - 4] = 0x01;  // length 32769
  too_long[too_long.size() - 3] = 0x80;
  too_long[too_long.size() - 2] = 0;
  too_long[too_long.size() - 1] = 0;
  // Deflate data cut in half under a trailer that still claims 8192 bytes.
  Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  cut.insert(cut.end(), good.end() - 8, good.end());
  // The signature decides between the messages. Without 1F 8B at the start, as in an empty file,
  // the file is not a GZ file; with it, a file that cannot be unpacked is a read error, even at
  // five bytes.
  const struct {
    const char* label;
    Bytes file;
    const char* walk;
  } cases[] = {
      {"compress signature 1F 9D", Bytes{0x1F, 0x9D, 0x90, 0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "x.gz is not a GZ file\n"},
      // A gzip file cut short is unreadable like any other, not another kind.
      {"shorter than its trailer", Bytes{0x1F, 0x8B, 8, 0, 0}, "Error reading x.gz ... skipping\n"},
      {"deflate data cut short", cut, "Error reading x.gz ... skipping\n"},
      {"a 0-byte file", {}, "x.gz is not a GZ file\n"},
      {"a trailer length over 32768", too_long, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    testsupport::write_file(sb.work("x.gz"), c.file);
    auto r = sb.run({"rename"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(walk_output(r), c.walk);
    EXPECT_EQ(testsupport::read_file(sb.work("x.gz")), c.file);
  }
}

}  // namespace
