// ZIP member handling below the binary: why an archive is refused, and that
// the archive is closed again on every path, damaged or not.
#include <gtest/gtest.h>


#include <string>

#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/options.h"
#include "config/info_config.h"
#include "platform/platform_fault_internal.h"
#include "scan/identify.h"
#include "scan/archive_members.h"
#include "scan/found_image.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::ZipLayout;
using testsupport::ZipMember;

// Runs the ZIP handler on small archives built in memory and checks what it prints, whether it
// leaves a file handle open and how often it opens the archive. The refusal messages are tested by
// a direct call that needs no archive; the fixture tests write x.zip to a temporary folder and
// pass its name to handle_zip_archive. Those tests compare a count taken just before the call with
// one taken after it, so the archive has to be written before the first count.
enum class Mode { kRename, kList, kScan };

// A list run has the rename flag set as well as the list flag, so code that looks at rename alone
// would take kList for a rename run. Only kScan leaves rename off.
core::Settings set_mode(core::MessageLog& log, Mode mode, bool quiet = false) {
  core::Settings o;
  o.mode.rename = mode != Mode::kScan;
  o.mode.list = mode == Mode::kList;
  o.mode.scan = mode == Mode::kScan;
  o.logging.quiet = quiet;
  return testsupport::use_settings(log, o);
}

TEST(ReportRefusedArchive, SaysWhyOnlyInRenameRuns) {
  // The row with two images and a program also fixes the order: the program message comes first
  // and does not suppress the other. With 0 images a program gives no message.
  const struct {
    const char* label;
    Mode mode;
    int images;
    bool exe;
    std::string out;
  } cases[] = {
      {"two images", Mode::kRename, 2, false, "Multiple ROMS found in a.zip ... skipping\n"},
      {"an image and a program", Mode::kRename, 1, true,
       "Please don't rename emulator distros ... skipping a.zip\n"},
      {"two images and a program", Mode::kRename, 2, true,
       "Please don't rename emulator distros ... skipping a.zip\n"
       "Multiple ROMS found in a.zip ... skipping\n"},
      {"a program without images", Mode::kRename, 0, true, ""},
      {"two images in a list run", Mode::kList, 2, false, ""},
      {"an image and a program in a scan run", Mode::kScan, 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::RunLog run;
    // Quiet stays off because the printed text is compared here; the fixture tests turn it on.
    const core::Settings settings = set_mode(run.log, c.mode);
    EXPECT_EQ(testsupport::capture_stdout([&] { scan::report_refused_archive(run.log, settings, c.images, "a.zip", c.exe); }),
              c.out);
  }
}

class ZipHandlerTest : public ::testing::Test, protected testsupport::WalkPieces {
 protected:
  void SetUp() override {
    // The handler gets the bare name x.zip, which resolves only while the temporary folder is
    // current.
    ASSERT_TRUE(testsupport::change_dir(dir_.path()));
    platform::reset_faults();
    files_.places.start_dir = dir_.path();
    config::InfoConfig cfg;
    cfg.extension_list = ".rom.ccc";
    info_ = cfg;
    buffer_.ensure(log_, 0x18000);
  }
  void TearDown() override { platform::reset_faults(); }

  testsupport::TempDir dir_;
  testsupport::HomeAndCwdGuard guard_;  // after dir_: undone before it goes
};

TEST_F(ZipHandlerTest, ArchiveIsClosedOnEveryPath) {
  const Bytes img = testsupport::make_image(8192, 0x0badcafe, 9);
  auto one = [](ZipMember m) {
    ZipLayout l;
    l.members = {m};
    return testsupport::build_zip(l);
  };
  auto member = [&](uint16_t method) {
    ZipMember m;
    m.name = "a.rom";
    m.data = img;
    m.method = method;
    return m;
  };
  // The low three bits of the first 0xFF byte are 111, a final deflate block of the reserved type
  // 3, so inflating fails at once.
  ZipMember cut = member(8);
  cut.payload = Bytes(50, 0xFF);
  // The name a.rom has 5 bytes, but its directory record claims 9999.
  ZipMember bad_name = member(8);
  bad_name.dir_name_length = 9999;
  // Only the claimed size changes; the image is still 8192 bytes.
  ZipMember huge = member(8);
  huge.uncompressed_size = 0xFFFFFFFF;
  const struct {
    const char* label;
    Bytes zip;
  } cases[] = {
      {"a readable unknown image", one(member(8))},
      {"deflate data that fails", one(cut)},
      {"an unsupported method", one(member(6))},
      {"a damaged record", one(bad_name)},
      {"a member of 4 GiB", one(huge)},
      {"a 0-byte file", {}},
  };
  for (Mode mode : {Mode::kRename, Mode::kList, Mode::kScan}) {
    settings_ = set_mode(log_, mode, true);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      testsupport::write_file(dir_ / "x.zip", c.zip);
      const int before = testsupport::open_descriptor_count();
      scan::handle_zip_archive(ctx_, "x.zip");
      scan::close_scan_listing(&found_);  // kept open by design; not the archive
      EXPECT_EQ(testsupport::open_descriptor_count(), before);
    }
  }
  // The limit is 1 MiB, well above the 0x18000 bytes reserved in SetUp, so modest growth still
  // passes.
  EXPECT_LT(buffer_.capacity(), 0x100000u) << "a 4 GiB claim grew the buffer";
}

// The second pass of a rename walks the directory the first pass loaded
// again: the archive is opened once, whether its image is taken by the
// directory's CRC or unpacked.
TEST_F(ZipHandlerTest, RenameOpensTheArchiveOnce) {
  const struct {
    const char* label;
    uint32_t crc;
  } cases[] = {
      {"a known image", testsupport::known_crc(3)},
      {"an unknown image", 0x0badcafe},
  };
  settings_ = set_mode(log_, Mode::kRename, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZipMember m;
    m.name = "a.rom";
    m.data = testsupport::make_image(8192, c.crc, 9);
    ZipLayout l;
    l.members = {m};
    testsupport::write_file(dir_ / "x.zip", testsupport::build_zip(l));
    // The counter runs on from case to case, so only the difference belongs to this call.
    const int before = platform::fault_calls(platform::FaultOp::kOpenRead);
    scan::handle_zip_archive(ctx_, "x.zip");
    EXPECT_EQ(platform::fault_calls(platform::FaultOp::kOpenRead) - before, 1);
  }
}

}  // namespace
