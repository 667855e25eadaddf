// The ZIP reader against archives built field by field: what it opens, what
// it refuses and with which reason (handed back, never printed or logged),
// and that a member read never writes past its uncompressed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/options.h"
#include "archive/zip_reader.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::ZipLayout;
using testsupport::ZipMember;

// Fixture for the tests below. Each gets its own temporary directory; the usual path is put() to
// write an archive, open_zip() to open it, then take_reason() to empty the error slot between
// checks.
class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are state outside the fixture, so they are reset here and again in TearDown();
    // otherwise one test's faults could reach the next.
    platform::reset_faults();
    // The log's places lead into the temporary directory, which is where a test later looks for
    // Trov_ZIP.txt.
    files_.places.start_dir = dir_.path();
    set_quiet(true);
  }
  void TearDown() override { platform::reset_faults(); }
  void set_quiet(bool quiet) {
    core::Settings o;
    o.logging.quiet = quiet;
    testsupport::use_settings(log_, o);
  }
  // With the default name, a second call in one test replaces the first archive; the table loops
  // rely on that and use one path for all their cases.
  std::string put(const Bytes& bytes, const std::string& name = "a.zip") {
    std::string path = dir_ / name;
    testsupport::write_file(path, bytes);
    return path;
  }
  // The archive, or null where opening failed.
  static std::unique_ptr<archive::ZipArchive> open_zip(const std::string& path, archive::ZipError* error = nullptr) {
    // Keeps only the pointer and drops the status, so tests that check an error code call
    // zip_open() themselves.
    return archive::zip_open(path, error).value;
  }
  // The reason a failure left, taken for the next check.
  static std::string take_reason(archive::ZipError* error) {
    // A null reason becomes the empty string, so "" in a check means that nothing was reported.
    // The reset clears the explanation too, so a test that wants it must look before calling this.
    std::string reason = error->reason ? error->reason : "";
    *error = archive::ZipError{};
    return reason;
  }

  // Must stay declared before log_, which is built from it: members are constructed in the order
  // of declaration.
  core::OutputFiles files_;
  core::MessageLog log_{files_};
  testsupport::TempDir dir_;
};

ZipLayout one_member(const ZipMember& m) {
  ZipLayout layout;
  layout.members.push_back(m);
  return layout;
}

// Method 8 is deflate and 0 is stored. The tests change single fields of the result to forge one
// claim while the rest stays consistent.
ZipMember member(const std::string& name, const Bytes& data, uint16_t method = 8) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  return m;
}

// The second argument is the CRC-32 the image is made to have: LongCommentWidensTheSearch reads
// 0x12345678 back from the directory without setting it anywhere.
const Bytes kImage = testsupport::make_image(8192, 0x12345678, 1);

TEST_F(ZipReaderTest, RefusedArchivesNameTheirReason) {
  // No members at all. Zero entries are refused with the same reason as the two disk mismatches
  // below.
  ZipLayout empty_dir;
  ZipLayout two_disks = one_member(member("a.rom", kImage));
  two_disks.disk_number = 1;
  ZipLayout split_entries = one_member(member("a.rom", kImage));
  // The total still says one entry, so the two counts of the end record disagree.
  split_entries.disk_entries = 0;
  ZipLayout huge_dir = one_member(member("a.rom", kImage));
  huge_dir.directory_size = 0xFFFFFFFF;
  ZipLayout dir_past_end = one_member(member("a.rom", kImage));
  // 16 below 2^31, so the offset is still positive as a signed 32-bit number and has to be refused
  // for lying past the end of the file.
  dir_past_end.directory_offset = 0x7FFFFFF0;
  Bytes junk_after = testsupport::build_zip(one_member(member("a.rom", kImage)));
  // A ZIP comment is at most 65535 bytes, so a 22-byte end record starts no more than 65557 bytes
  // before the end of the file. 200000 bytes of junk push it well beyond that.
  junk_after.resize(junk_after.size() + 200000, 'x');
  const std::string text = "just some text, no archive here\n";
  const struct {
    const char* label;
    Bytes file;
    const char* reason;
    int code;
  } cases[] = {
      {"a 0-byte file", {}, "Empty file", archive::kErrDamaged},
      {"a text file named .zip", Bytes(text.begin(), text.end()), "Reading ECD", archive::kErrDamaged},
      {"a record too short for the end record", Bytes{'P', 'K', 5, 6, 0, 0}, "Reading ECD", archive::kErrDamaged},
      {"an archive without entries", testsupport::build_zip(empty_dir), "Cannot span disks",
       archive::kErrUnsupported},
      {"disk number differs from directory disk", testsupport::build_zip(two_disks), "Cannot span disks",
       archive::kErrUnsupported},
      {"entries on this disk differ from the total", testsupport::build_zip(split_entries), "Cannot span disks",
       archive::kErrUnsupported},
      {"a directory size of 4 GiB", testsupport::build_zip(huge_dir), "Reading central directory",
       archive::kErrDamaged},
      {"a directory offset past the end", testsupport::build_zip(dir_past_end), "Reading central directory",
       archive::kErrDamaged},
      {"the end record beyond the widest search window", junk_after, "Reading ECD", archive::kErrDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = put(c.file);
    archive::ZipError error;
    // The status, the null value and the reason are checked together, so a refusal with the right
    // code but the wrong reason still fails.
    const auto opened = archive::zip_open(path, &error);
    EXPECT_EQ(opened.status.code(), c.code);
    EXPECT_EQ(opened.value, nullptr);
    EXPECT_EQ(take_reason(&error), c.reason);
  }
  archive::ZipError error;
  // Nothing was written under this name. A file that cannot be opened gives kErrRead, apart from
  // the kErrDamaged of one whose content is wrong.
  const auto missing = archive::zip_open(dir_ / "missing.zip", &error);
  EXPECT_EQ(missing.status.code(), archive::kErrRead);
  EXPECT_EQ(missing.value, nullptr);
  EXPECT_EQ(take_reason(&error), "Opening for reading");
}

// A forged directory size must be refused before it is allocated: under a
// 1 GiB address-space limit, allocating first would fail silently instead of
// reporting the reason.
TEST_F(ZipReaderTest, ForgedDirectorySizeIsNeverAllocated) {
#if defined(TROV_SANITIZED)
  GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
  ZipLayout layout = one_member(member("a.rom", kImage));
  // 256 bytes short of 4 GiB, almost four times the limit set below. The offset of 0 lies inside
  // the file, which leaves the size as the claim to refuse.
  layout.directory_size = 0xFFFFFF00;
  layout.directory_offset = 0;
  const std::string path = put(testsupport::build_zip(layout));
  // The child exits with 0 only if the archive was refused with the expected reason, and with 1
  // otherwise; -2 means the limit could not be set, which skips the test. The path is handed over
  // as an argument because the lambda captures nothing.
  const int status = testsupport::run_with_memory_limit(
      size_t{1} << 30,
      [](const std::string& p) {
        archive::ZipError error;
        const bool refused = open_zip(p, &error) == nullptr;
        return refused && take_reason(&error) == "Reading central directory" ? 0 : 1;
      },
      path);
  if (status == -2) GTEST_SKIP() << "no address-space limit for a child process on this system";
  EXPECT_EQ(status, 0);
}

TEST_F(ZipReaderTest, ErrorsComeBackWithTheirExplanationAndAreNeverPrinted) {
  const std::string path = put({});
  // SetUp() made the log quiet. With quiet left on, empty output would not show that the reader
  // itself prints nothing.
  set_quiet(false);
  archive::ZipError error;
  EXPECT_EQ(testsupport::capture_stdout([&] { EXPECT_EQ(open_zip(path, &error), nullptr); }), "");
  // Checked before take_reason(), which clears the explanation along with the reason.
  EXPECT_STREQ(error.explanation, "The zipfile seems to be corrupt, please check it");
  EXPECT_EQ(take_reason(&error), "Empty file");
  EXPECT_FALSE(testsupport::file_exists(dir_ / "Trov_ZIP.txt"));
}

TEST_F(ZipReaderTest, LongCommentWidensTheSearch) {
  ZipLayout layout = one_member(member("a.rom", kImage));
  // The comment follows the 22-byte end record, so that record starts 3022 bytes before the end of
  // the file.
  layout.comment = Bytes(3000, 'c');
  const std::string path = put(testsupport::build_zip(layout));
  const auto zip = open_zip(path);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->comment_length, 3000);
  const archive::ZipEntry* e = archive::zip_next_entry(zip.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "a.rom");
  EXPECT_EQ(e->crc, 0x12345678u);
  // Null means either the end of the directory or damage; the empty reason on the next line tells
  // that this is the end.
  EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
  EXPECT_EQ(take_reason(&zip->error), "");
}

TEST_F(ZipReaderTest, DirectoryWalkStopsAtRecordsThatLeaveIt) {
  // name length past the directory: reported, nothing read beyond it
  ZipMember long_name = member("b.rom", kImage);
  // Only the length in the directory record is forged. The name has 5 bytes, and 4000 reaches past
  // the end of the small directory, while the record of a.rom before it stays valid.
  long_name.dir_name_length = 4000;
  ZipLayout bad_name;
  bad_name.members = {member("a.rom", kImage), long_name};
  std::string path = put(testsupport::build_zip(bad_name));
  auto zip = open_zip(path);
  ASSERT_NE(zip, nullptr);
  // A rewound walk is the walk of a fresh open: the same entry, then the
  // same damage, reported again.
  for (const char* walk : {"first walk", "after rewind"}) {
    SCOPED_TRACE(walk);
    const archive::ZipEntry* first = archive::zip_next_entry(zip.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "a.rom");
    // Damage is not known until the walk reaches the bad record. In the second pass this also
    // shows that rewind() cleared the flag.
    EXPECT_FALSE(zip->damaged);
    EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
    EXPECT_EQ(take_reason(&zip->error), "Invalid filename length in directory");
    // The reason was taken just above, so a second report would show up here. The damaged flag,
    // unlike the reason, has to outlast the taking.
    EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
    EXPECT_EQ(take_reason(&zip->error), "") << "reported once";
    EXPECT_TRUE(zip->damaged);
    zip->rewind();
  }

  // an extra field that runs past the directory: this entry, then the end
  ZipMember long_extra = member("a.rom", kImage);
  // The claimed extra field swallows the record of b.rom. The name of a.rom comes before its extra
  // field, so that entry can still be handed out whole.
  long_extra.dir_extra_length = 60000;
  ZipLayout bad_extra;
  bad_extra.members = {long_extra, member("b.rom", kImage)};
  path = put(testsupport::build_zip(bad_extra));
  zip = open_zip(path);
  ASSERT_NE(zip, nullptr);
  const archive::ZipEntry* e = archive::zip_next_entry(zip.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "a.rom");
  EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
  EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
  EXPECT_FALSE(zip->damaged) << "nothing can hide after a record that fills the directory";
  EXPECT_EQ(take_reason(&zip->error), "");
}

TEST_F(ZipReaderTest, MemberReadsWriteExactlyTheirSize) {
  // Bytes that deflate cannot shrink: 33792 is 32 KiB plus 1024, so the packed member needs a
  // second 32 KiB input chunk. The fixed seed gives the same bytes in each run, and the shift
  // takes higher bits because the low bits of such a generator repeat quickly.
  const Bytes noise = [] {
    Bytes b(33792);
    uint32_t x = 7;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    return b;
  }();
  // Takes the member by value, so each row changes its own copy and the table can be written as
  // one expression.
  auto with = [](ZipMember m, auto change) {
    change(m);
    return m;
  };
  const Bytes packed = testsupport::deflate_raw(kImage);
  // Larger than the archive's first read of its end: header and data are
  // read from the file.
  Bytes big = noise;
  // Twice 33792 is 67584 bytes, more than 64 KiB, so the local header lies outside the archive's
  // last 64 KiB.
  big.insert(big.end(), noise.begin(), noise.end());
  // A complete deflate stream followed by junk. With 100 bytes the stream ends within the last 32
  // KiB of input and is accepted; with 40000 more than a whole 32 KiB chunk is left over, and the
  // member is refused.
  auto padded = [&](size_t junk) {
    Bytes p = packed;
    p.insert(p.end(), junk, 0x5A);
    return p;
  };
  const struct {
    const char* label;
    ZipMember m;
    int rc;  // 0: success
    const char* reason;
  } cases[] = {
      {"stored", member("a.rom", kImage, 0), 0, ""},
      {"deflated", member("a.rom", kImage), 0, ""},
      {"incompressible member over two input chunks", member("a.rom", noise), 0, ""},
      {"stored member before the archive's last 64 KiB", member("a.rom", big, 0), 0, ""},
      {"deflated member before the archive's last 64 KiB", member("a.rom", big), 0, ""},
      {"deflate data with bytes after its end in its last 32 KiB",
       with(member("a.rom", kImage), [&](ZipMember& m) { m.payload = padded(100); }), 0, ""},
      {"deflate data that ends a whole 32 KiB before its size",
       with(member("a.rom", kImage), [&](ZipMember& m) { m.payload = padded(40000); }), archive::kErrDamaged,
       "Inflating compressed data"},
      {"method 6", member("a.rom", kImage, 6), archive::kErrUnsupported,
       "Compression method unsupported"},
      {"version needed 21",
       with(member("a.rom", kImage), [](ZipMember& m) { m.version_needed = 21; }),
       archive::kErrUnsupported, "Version too new"},
      {"foreign system needed",
       with(member("a.rom", kImage), [](ZipMember& m) { m.system_needed = 3; }),
       archive::kErrUnsupported, "OS not supported"},
      {"member starts on another disk",
       with(member("a.rom", kImage), [](ZipMember& m) { m.disk_start = 1; }),
       archive::kErrUnsupported, "Cannot span disks"},
      {"stored sizes differ",
       with(member("a.rom", kImage, 0), [](ZipMember& m) { m.compressed_size = 8191; }),
       archive::kErrDamaged, "Wrong uncompressed size in store compression"},
      {"deflate stream shorter than its size",
       with(member("a.rom", kImage), [](ZipMember& m) { m.uncompressed_size = 8192 + 100; }),
       archive::kErrDamaged, "Inflating compressed data"},
      {"deflate stream longer than its size",
       with(member("a.rom", kImage), [](ZipMember& m) { m.uncompressed_size = 8192 - 100; }),
       archive::kErrDamaged, "Inflating compressed data"},
      {"deflate data cut off",
       with(member("a.rom", kImage),
            [&](ZipMember& m) { m.payload = Bytes(packed.begin(), packed.begin() + 40); }),
       archive::kErrDamaged, "Inflating compressed data"},
      {"compressed size of 4 GiB",
       with(member("a.rom", kImage), [](ZipMember& m) { m.compressed_size = 0xFFFFFFFF; }),
       archive::kErrDamaged, "Inflating compressed data"},
      {"compressed size 0",
       with(member("a.rom", kImage), [](ZipMember& m) { m.compressed_size = 0; }),
       archive::kErrDamaged, "Inflating compressed data"},
      {"local header past the end",
       with(member("a.rom", kImage), [](ZipMember& m) { m.local_header_offset = 0x10000000; }),
       archive::kErrRead, "Reading header"},
      {"stored data cut off",
       with(member("a.rom", kImage, 0),
            [](ZipMember& m) {
              m.payload = Bytes(kImage.begin(), kImage.begin() + 100);
              // Set equal to the uncompressed size so that the check for differing stored sizes
              // passes. The read then runs out of file, since 100 bytes of data, the directory and
              // the end record come to far less than 8192.
              m.compressed_size = 8192;
            }),
       archive::kErrRead, "Reading compressed data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = put(testsupport::build_zip(one_member(c.m)));
    const auto zip = open_zip(path);
    ASSERT_NE(zip, nullptr);
    const archive::ZipEntry* e = archive::zip_next_entry(zip.get());
    ASSERT_NE(e, nullptr);
    // The size the entry claims, which some rows forge. For the stream longer than its size it is
    // 8092, so the guard fills bytes 8092 to 8155, just where the surplus 100 bytes would begin to
    // land.
    const size_t size = e->uncompressed_size;
    Bytes buf(size + 64, 0xA5);
    EXPECT_EQ(archive::zip_read_member(zip.get(), *e, buf.data()).code(), c.rc);
    EXPECT_EQ(take_reason(&zip->error), c.reason);
    // Checked after failures as well as successes. The bytes below the size are compared only on
    // success, as a failed read may leave part of the member there.
    EXPECT_EQ(Bytes(buf.begin() + static_cast<long>(size), buf.end()), Bytes(64, 0xA5))
        << "written past the member's size";
    if (c.rc == 0) {
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(size)), c.m.data);
    }
  }
}

// An archive from an independent tool, so that the reader is not tested only against the project's
// own ZIP builder.
TEST_F(ZipReaderTest, ReadsWhatInfoZipWrites) {
  if (testsupport::kWindows) GTEST_SKIP() << "the zip oracle runs in the Linux build";
  // A missing tool fails the test instead of skipping it, so the check cannot drop out of a Linux
  // run unnoticed.
  if (std::system("command -v zip >/dev/null 2>&1") != 0) FAIL() << "zip (Debian package zip) is not installed";
  // Half zeros, so the tool deflates it rather than storing it.
  Bytes image = kImage;
  std::fill(image.begin(), image.begin() + 4096, 0);
  testsupport::write_file(dir_ / "game.rom", image);
  testsupport::write_text(dir_ / "readme.txt", std::string(5000, 'r'));
  // The order of the names here is the order in which the walk below expects the entries.
  const std::string cmd = "cd '" + dir_.path() + "' && zip -q -9 made.zip readme.txt game.rom";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto zip = open_zip(dir_ / "made.zip");
  ASSERT_NE(zip, nullptr);
  const archive::ZipEntry* e = archive::zip_next_entry(zip.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "readme.txt");
  e = archive::zip_next_entry(zip.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "game.rom");
  // Computed afresh, because zeroing half the image changed the CRC that kImage was made to have.
  EXPECT_EQ(e->crc, testsupport::crc32_of(image));
  EXPECT_EQ(e->method, 8);
  Bytes buf(e->uncompressed_size);
  EXPECT_TRUE(archive::zip_read_member(zip.get(), *e, buf.data()).ok());
  EXPECT_EQ(buf, image);
  EXPECT_EQ(archive::zip_next_entry(zip.get()), nullptr);
  EXPECT_EQ(take_reason(&zip->error), "");
}

}  // namespace
