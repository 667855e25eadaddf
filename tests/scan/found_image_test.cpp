// take_image on its own: what reaches the scan listing, and what must be
// left alone when the archive already gave the CRC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/image_buffer.h"
#include "core/options.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "scan/identify.h"
#include "scan/found_image.h"
#include "config/info_config.h"
#include "test_support.h"

namespace {

class FoundImageTest : public ::testing::Test, protected testsupport::WalkPieces {
 protected:
  void SetUp() override {
    platform::reset_faults();
    // No fallback folder: a listing that cannot be opened stays unopened.
    testsupport::set_env(testsupport::home_var(), (root_ / "no-such-home").c_str());
    files_.places.start_dir = root_.path();
    core::Settings o;
    o.mode.scan = true;
    settings_ = testsupport::use_settings(log_, o);
  }
  void TearDown() override { platform::reset_faults(); }
  // Puts an image into the work buffer as a reader would.
  void load(const testsupport::Bytes& img) {
    buffer_.ensure(log_, static_cast<uint32_t>(img.size()));
    std::memcpy(buffer_.data(), img.data(), img.size());
  }
  std::string identify(uint32_t crc, uint32_t size, const char* name) {
    return testsupport::capture_stdout([&] { scan::take_image(ctx_, crc, size, name, core::kPlainFile); });
  }
  std::string listing() {
    scan::close_scan_listing(&found_);
    return testsupport::read_text(root_ / "CoCoScan.txt");
  }

  testsupport::TempDir root_;
  testsupport::HomeAndCwdGuard guard_;
};

TEST_F(FoundImageTest, ListingNamesAreCutAtTheLastExtension) {
  struct Case {
    const char* name;
    const char* fault;
    const char* listed;
  };
  const Case cases[] = {
      {"game.zip", "extension kept", "game"},
      {"my.game.rom", "cut at the first dot", "my.game"},
      {"game", "a name without extension lost characters", "game"},
      {"name.", "a trailing dot kept", "name"},
      {".profile", "a leading dot taken for an extension", ".profile"},
      {"100% game.rom", "the name used as a format", "100% game"},
  };
  load(testsupport::make_image(4096, 0x12345678u));
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(identify(0, 4096, c.name), "") << c.fault;
    expected += std::string("\"12345678 ") + c.listed + "\",\n";
  }
  EXPECT_EQ(listing(), expected);
}

// An archive that names the CRC in its directory is believed: the size need
// not be a cartridge size and the bytes need not be in memory at all.
TEST_F(FoundImageTest, CrcFromTheArchiveIsUsedWithoutTheBytes) {
  ASSERT_FALSE(buffer_.present());
  EXPECT_EQ(identify(0x0badf00du, 12345, "game.zip"), "");
  EXPECT_EQ(listing(), "\"0badf00d game\",\n");
}

TEST_F(FoundImageTest, ComputedCrcNeedsACartridgeSize) {
  load(testsupport::make_image(12345, 0x1u));
  EXPECT_EQ(identify(0, 12345, "odd.rom"), "NOT in Radio Shack Color Computer Format --> odd.rom\n");
  EXPECT_EQ(listing(), "");
}

TEST_F(FoundImageTest, ScanNewLeavesKnownRowsOutUnlessDeep) {
  const uint32_t known = testsupport::known_crc(5);
  core::Settings o;
  o.mode.scan = true;
  o.walking.scan_new = true;
  settings_ = testsupport::use_settings(log_, o);
  load(testsupport::make_image(8192, known));
  EXPECT_EQ(identify(0, 8192, "known.rom"), "");
  load(testsupport::make_image(8192, 0xfeedbeefu));
  EXPECT_EQ(identify(0, 8192, "new.rom"), "");
  o.walking.deep = true;
  settings_ = testsupport::use_settings(log_, o);
  load(testsupport::make_image(8192, known));
  EXPECT_EQ(identify(0, 8192, "deep.rom"), "");
  char known_text[9];
  std::snprintf(known_text, sizeof known_text, "%08x", known);
  EXPECT_EQ(listing(), "\"feedbeef new\",\n\"" + std::string(known_text) + " deep\",\n");
}

TEST_F(FoundImageTest, UnopenableListingDropsTheLineAndTriesAgain) {
  platform::fault_arm(platform::FaultOp::kOpenWrite, 1, platform::kErrAccessDenied);
  // Dropped, and said once (the home folder cannot take it either).
  EXPECT_EQ(identify(0x11111111u, 4096, "first.rom"),
            "Error writing " + (root_ / "CoCoScan.txt") + ": Permission denied\n");
  EXPECT_EQ(identify(0x22222222u, 4096, "second.rom"), "");
  EXPECT_EQ(listing(), "\"22222222 second\",\n");
}

}  // namespace
