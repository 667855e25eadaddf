// The walker and the plain-file reader where a platform failure or a huge
// file shows a fault cheaply; ordinary walks are tested through the binary.
#include <gtest/gtest.h>


#include <cstdlib>
#include <string>

#include "core/image_buffer.h"
#include "core/options.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "scan/identify.h"
#include "scan/walker.h"
#include "scan/found_image.h"
#include "config/info_config.h"
#include "test_support.h"

namespace {

class WalkerTest : public ::testing::Test, protected testsupport::WalkPieces {
 protected:
  void SetUp() override {
    platform::reset_faults();
    testsupport::set_env(testsupport::home_var(), (root_ / "no-such-home").c_str());
    testsupport::make_dirs(root_ / "work");
    files_.places.start_dir = root_.path();  // the listing lands beside, not inside, the walk
    ASSERT_EQ(platform::set_current_dir(root_ / "work").code(), platform::kOk);
    core::Settings o;
    o.mode.scan = true;
    o.walking.scan_dirs = true;
    settings_ = testsupport::use_settings(log_, o);
    buffer_.ensure(log_, 0x18000);
  }
  void TearDown() override { platform::reset_faults(); }
  void image(const std::string& rel, uint32_t size, uint32_t crc) {
    testsupport::write_file(root_ / ("work/" + rel), testsupport::make_image(size, crc));
  }
  std::string walk() {
    return testsupport::capture_stdout([this] { scan::walk_folder(walk_, ".", ctx_); });
  }
  std::string listing() {
    scan::close_scan_listing(&found_);
    return testsupport::read_text(root_ / "CoCoScan.txt");
  }
  std::string cwd() {
    std::string now;
    EXPECT_EQ(platform::get_current_dir(&now).code(), platform::kOk);
    return now;
  }

  testsupport::TempDir root_;
  testsupport::HomeAndCwdGuard guard_;  // after root_: undone before it goes
};

// Calls of the folder kind during a walk into one sub-folder: remember the
// current folder (1), enter the sub-folder (2), come back (3).
TEST_F(WalkerTest, SubFolderThatCannotBeEnteredIsPassedOver) {
  testsupport::make_dirs(root_ / "work/a");
  image("a/inside.rom", 2048, 0xaaaaaaaau);
  image("b.rom", 2048, 0xbbbbbbbbu);
  const std::string before = cwd();
  platform::fault_arm(platform::FaultOp::kDir, 2, platform::kErrAccessDenied);
  EXPECT_EQ(walk(), testsupport::native("Scanning ./a/*.rom.ccc\nCannot open folder ./a: Permission denied\n"));
  EXPECT_EQ(cwd(), before);
  EXPECT_EQ(listing(), "\"bbbbbbbb b\",\n");
}

TEST_F(WalkerTest, SubFolderWhoseListingFailsLeavesTheRestOfTheWalk) {
  testsupport::make_dirs(root_ / "work/a");
  image("a/inside.rom", 2048, 0xaaaaaaaau);
  image("b.rom", 2048, 0xbbbbbbbbu);
  platform::fault_arm(platform::FaultOp::kList, 2, platform::kErrAccessDenied);
  const std::string before = cwd();
  EXPECT_EQ(walk(), testsupport::native("Scanning ./a/*.rom.ccc\nCannot open folder ./a: Permission denied\n"));
  EXPECT_EQ(cwd(), before);
  EXPECT_EQ(listing(), "\"bbbbbbbb b\",\n");
}

// A size no image can have is judged before anything is read, so a huge
// file costs no memory; its low 32 bits must not pass for a cartridge size.
TEST_F(WalkerTest, HugeFilesAreRefusedUnread) {
  struct Case {
    const char* name;
    uint64_t size;
    const char* fault;
  };
  const Case cases[] = {
      {"huge.rom", uint64_t{2} << 30, "a 2 GiB file grew the buffer to hold it"},
      {"wrap.rom", (uint64_t{1} << 32) + 4096, "4 GiB + 4096 taken for a 4096-byte image"},
  };
  for (const Case& c : cases) {
    const std::string path = root_ / ("work/" + std::string(c.name));
    testsupport::write_file(path, {});
    if (!testsupport::resize_file(path, c.size)) GTEST_SKIP() << "no sparse files here";
  }
  EXPECT_EQ(walk(),
            "Unrecognized image size in huge.rom\n"
            "Unrecognized image size in wrap.rom\n");
  EXPECT_EQ(buffer_.capacity(), 0x18000u);
  EXPECT_EQ(listing(), "");
}

TEST_F(WalkerTest, BufferThatCannotGrowSkipsTheFile) {
  buffer_.release();
  buffer_.set_alloc_limit(0);
  buffer_.set_alloc_limit(1);
  image("a.rom", 4096, 0x1u);
  image("b.rom", 8192, 0x2u);
  EXPECT_EQ(walk(),
            "Oops. No memory! Trying to shutdown\n"
            "Oops. No memory! Trying to shutdown\n");
  EXPECT_FALSE(buffer_.present());
  EXPECT_EQ(listing(), "");
}

TEST_F(WalkerTest, SecondPassTakesOnlyParkedNames) {
  image("game{Trov}.rom", 2048, 0x11111111u);
  image("game.rom", 2048, 0x22222222u);
  // Where names differ not by case (Windows) this would be the first file.
  if (!testsupport::kWindows) image("game{trov}.rom", 2048, 0x33333333u);
  engine_.second_pass = true;
  EXPECT_EQ(walk(), "");
  EXPECT_EQ(listing(), "\"11111111 game{Trov}\",\n");
}

}  // namespace
