// RAR member handling below the binary, in scan runs (which identify every
// image and rename nothing): what reaches the console, the RAR error log and
// the scan listing when a member reads well, short, not at all, or claims a
// size no image has; and that the archive is closed on every path.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <string>

#include "core/image_buffer.h"
#include "core/options.h"
#include "config/info_config.h"
#include "rar_writer.h"
#include "scan/identify.h"
#include "scan/archive_members.h"
#include "scan/found_image.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::RarMember;

RarMember stored_member(const std::string& name, const Bytes& data) {
  RarMember m;
  m.name = name;
  m.data = data;
  m.method = testsupport::RarMethod::kStored;
  return m;
}

// Sets the unpacked size, CRC and unpack version that a member's header claims.
Bytes with_header_fields(const Bytes& rar, const std::string& name, uint32_t unp_size, uint32_t crc,
                         uint8_t unp_ver) {
  return testsupport::patch_rar_header(rar, name, {crc, unp_size, unp_ver});
}

class RarHandlerTest : public ::testing::Test, protected testsupport::WalkPieces {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::change_dir(dir_.path()));
    testsupport::set_env(testsupport::home_var(), (dir_ / "no-such-home").c_str());
    platform::reset_faults();
    files_.places.start_dir = dir_.path();
    config::InfoConfig cfg;
    cfg.extension_list = ".rom.ccc";
    info_ = cfg;
    core::Settings o;
    o.mode.scan = true;
    settings_ = testsupport::use_settings(log_, o);
  }
  void TearDown() override { platform::reset_faults(); }
  std::string take(const std::string& file) {
    scan::close_scan_listing(&found_);
    std::string path = dir_ / file;
    std::string text = testsupport::file_exists(path) ? testsupport::read_text(path) : "";
    std::remove(path.c_str());
    return text;
  }
  static std::string listing_line(uint32_t crc, const std::string& name) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%08x %s\",\n", crc, name.c_str());
    return buf;
  }

  testsupport::TempDir dir_;
  testsupport::HomeAndCwdGuard guard_;  // after dir_: undone before it goes
};

TEST_F(RarHandlerTest, IdentifyOneMember) {
  const Bytes img = testsupport::make_image(8192, 0x1234abcd, 3);
  const Bytes half(img.begin(), img.begin() + 4000);
  Bytes half_padded = half;
  half_padded.resize(8192, 0);
  const Bytes plain = testsupport::make_rar({stored_member("a.rom", img)});
  const Bytes v29 = with_header_fields(plain, "a.rom", 8192, 0x1234abcd, 29);
  const Bytes short_data = with_header_fields(testsupport::make_rar({stored_member("a.rom", half)}),
                                              "a.rom", 8192, 0x1234abcd, 20);
  const Bytes huge = with_header_fields(plain, "a.rom", 0xFFFFFFFF, 0x1234abcd, 20);
  // A same-named member of 40000 bytes before the one asked for.
  const Bytes shadowed = with_header_fields(
      testsupport::make_rar({stored_member("A.ROM", Bytes(100, 1)), stored_member("a.rom", img)}),
      "A.ROM", 40000, 1, 20);

  const struct {
    const char* label;
    Bytes rar;
    uint32_t listed;
    std::string out;
    std::string rar_log;
    std::string listing;
  } cases[] = {
      {"a stored image", plain, 8192, "", "", listing_line(0x1234abcd, "x")},
      {"a member that delivers less than listed", short_data, 8192,
       "unrar: error unpacking x.rar\n", "unrar: error unpacking x.rar\n",
       listing_line(testsupport::crc32_of(half_padded), "x")},
      {"unpack version 29", v29, 8192,
       "Error reading x.rar ... skipping\nCannot process RAR3 format for a.rom\n", "", ""},
      {"a size no image has is not extracted", huge, 0xFFFFFFFF,
       "Unrecognized image size in x.rar\n", "", ""},
      // The larger one is turned down by its size; the other is taken by its
      // place in the listing, not found again by a name both share.
      {"a larger member of the same name comes first", shadowed, 8192,
       "Unrecognized image size in x.rar\n", "", listing_line(0x1234abcd, "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::write_file(dir_ / "x.rar", c.rar);
    std::string out = testsupport::capture_stdout([&] { scan::handle_rar_archive(ctx_, "x.rar"); });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(take("Trov_RAR.txt"), c.rar_log);
    EXPECT_EQ(take("CoCoScan.txt"), c.listing);
  }
  EXPECT_LT(buffer_.capacity(), 0x100000u) << "a 4 GiB claim grew the buffer";
}

TEST_F(RarHandlerTest, ScanRunIdentifiesEveryImageByItsBytes) {
  const Bytes a = testsupport::make_image(4096, 0xaaaa0001, 1);
  const Bytes b = testsupport::make_image(8192, 0xbbbb0002, 2);
  std::vector<RarMember> m = {stored_member("a.rom", a), stored_member("readme.txt", Bytes(3000, 'r')),
                              stored_member("sub\\b.ccc", b), stored_member("empty.rom", {})};
  m[1].method = testsupport::RarMethod::kCompressed;
  // The CRC in the listing is not used in scan runs: a wrong one changes
  // nothing. An empty member is no image, whatever CRC it claims.
  Bytes rar = with_header_fields(testsupport::make_rar(m), "a.rom", 4096, 0x11111111, 20);
  rar = with_header_fields(rar, "empty.rom", 0, 0x5, 20);
  testsupport::write_file(dir_ / "two.rar", rar);
  std::string out = testsupport::capture_stdout([&] { scan::handle_rar_archive(ctx_, "two.rar"); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(take("CoCoScan.txt"), listing_line(0xaaaa0001, "two") + listing_line(0xbbbb0002, "two"));
}

TEST_F(RarHandlerTest, SolidImagesDecodeThroughTheWindowOfMembersNeverAskedFor) {
  // Each member continues the one before; the readme is no image and is
  // never asked for, yet the third image copies from it and from the first
  // through the window the walk kept.
  const Bytes a = testsupport::make_image(8192, 0xaaaa0003, 4);
  const Bytes readme = testsupport::rar_lz_sample(6000, 5);
  Bytes c(8192, 0x39);
  std::copy(a.begin(), a.begin() + 3000, c.begin());
  std::copy(readme.begin(), readme.begin() + 3000, c.begin() + 3000);
  std::vector<RarMember> m(3);
  m[0].name = "a.rom";
  m[0].data = a;
  m[1].name = "readme.txt";
  m[1].data = readme;
  m[2].name = "c.rom";
  m[2].data = c;
  testsupport::RarArchiveOptions o;
  o.solid = true;
  testsupport::write_file(dir_ / "solid.rar", testsupport::make_rar(m, o));
  std::string out = testsupport::capture_stdout([&] { scan::handle_rar_archive(ctx_, "solid.rar"); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(take("CoCoScan.txt"),
            listing_line(0xaaaa0003, "solid") + listing_line(testsupport::crc32_of(c), "solid"));
}

TEST_F(RarHandlerTest, ArchiveIsClosedOnEveryPath) {
  const Bytes img = testsupport::make_image(8192, 0x0badcafe, 9);
  const Bytes plain = testsupport::make_rar({stored_member("a.rom", img)});
  Bytes cut = testsupport::make_rar({stored_member("a.rom", img)});
  cut.resize(cut.size() / 2);
  const struct {
    const char* label;
    Bytes rar;
    std::string out;
  } cases[] = {
      {"a readable image", plain, ""},
      {"a member cut short", cut, "unrar: error unpacking x.rar\n"},
      {"unpack version 29", with_header_fields(plain, "a.rom", 8192, 0x0badcafe, 29),
       "Error reading x.rar ... skipping\nCannot process RAR3 format for a.rom\n"},
      {"not an archive", Bytes(100, 'x'), "x.rar is not a RAR file\n"},
      {"a 0-byte file", {}, "x.rar is not a RAR file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::write_file(dir_ / "x.rar", c.rar);
    const int before = testsupport::open_descriptor_count();
    std::string out = testsupport::capture_stdout([&] { scan::handle_rar_archive(ctx_, "x.rar"); });
    scan::close_scan_listing(&found_);  // kept open by design; not the archive
    EXPECT_EQ(testsupport::open_descriptor_count(), before);
    (void)take("CoCoScan.txt");
    (void)take("Trov_RAR.txt");
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(RarHandlerTest, ErrorLogAppendsOneLinePerError) {
  const Bytes img = testsupport::make_image(8192, 0x1234abcd, 3);
  Bytes cut = testsupport::make_rar({stored_member("a.rom", img)});
  cut.resize(cut.size() / 2);
  for (const char* name : {"a.rar", "b c.rar", "%s%n.rar"}) testsupport::write_file(dir_ / name, cut);
  std::string out = testsupport::capture_stdout([this] {
    scan::handle_rar_archive(ctx_, "a.rar");
    scan::handle_rar_archive(ctx_, "b c.rar");
  });
  EXPECT_EQ(out, "unrar: error unpacking a.rar\nunrar: error unpacking b c.rar\n");
  EXPECT_EQ(take("Trov_RAR.txt"), out);
  // Neither the start folder nor a fallback can take the log: that alone is
  // said, once.
  files_.places.start_dir = dir_ / "gone";
  out = testsupport::capture_stdout([this] {
    scan::handle_rar_archive(ctx_, "%s%n.rar");
    scan::handle_rar_archive(ctx_, "b c.rar");
  });
  EXPECT_EQ(testsupport::count_of(out, "Error writing " + (dir_ / "gone/Trov_RAR.txt") + ": No such file or directory\n"),
            1u)
      << out;
  EXPECT_EQ(testsupport::count_of(out, "unrar"), 0u) << out;
}

}  // namespace
