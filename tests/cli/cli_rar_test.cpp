// RAR archives through the real binary: a known image in a compressed RAR
// renames the archive whole, list runs take a known CRC from the listing
// without unpacking, scan runs list the CRC of the decoded bytes, and
// archives with several images, a program, a newer unpack version or a
// damaged member end with their message while the archive stays put.
//
// Archives come from the test RAR writer, whose output independent
// extractors accept. A stored member whose data is garbage but whose header
// names a known CRC is the probe for "nothing was unpacked".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rar_writer.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::has;
using testsupport::have_line;
using testsupport::hex8;
using testsupport::RarMember;
using testsupport::Sandbox;

Bytes known_image(int row) {
  return testsupport::make_image(8192, testsupport::known_crc(row), 91u + static_cast<uint32_t>(row));
}

RarMember member(const std::string& name, const Bytes& data, int audio_channels = 0) {
  RarMember m;
  m.name = name;
  m.data = data;
  m.audio_channels = audio_channels;
  return m;
}

RarMember stored(const std::string& name, const Bytes& data) {
  RarMember m = member(name, data);
  m.method = testsupport::RarMethod::kStored;
  return m;
}

// Rewrites fields of the file header whose name is `name`.
struct HeaderPatch {
  int64_t crc = -1;
  int64_t unp_size = -1;
};
Bytes patched(Bytes rar, const std::string& name, HeaderPatch patch) {
  for (size_t p = 20; p + 32 + name.size() <= rar.size(); ++p) {
    if (rar[p + 2] != 0x74) continue;
    if (std::string(rar.begin() + static_cast<long>(p + 32),
                    rar.begin() + static_cast<long>(p + 32 + name.size())) != name) {
      continue;
    }
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) rar[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    if (patch.unp_size >= 0) put32(p + 11, static_cast<uint32_t>(patch.unp_size));
    if (patch.crc >= 0) put32(p + 16, static_cast<uint32_t>(patch.crc));
    return rar;
  }
  ADD_FAILURE() << "no file header for " << name;
  return rar;
}

std::string ren(int row) { return "CoCoRen/" + testsupport::known_name(row) + ".rar"; }

TEST(CliRar, KnownImageInACompressedRarRenamesTheArchiveWhole) {
  Sandbox sb;
  const Bytes rar = testsupport::make_rar({member("game.rom", known_image(0))});
  testsupport::write_file(sb.work("GAME.RAR"), rar);
  auto r = sb.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(walk_output(r), "");
  EXPECT_FALSE(testsupport::file_exists(sb.work("GAME.RAR")));
  EXPECT_EQ(testsupport::read_file(sb.work(ren(0))), rar) << "lower-case extension, bytes unchanged";
}

TEST(CliRar, RenameIdentifiesAnUnknownListedCrcByTheDecodedBytes) {
  Sandbox sb;
  const Bytes rar = patched(testsupport::make_rar({member("game.ccc", known_image(3))}), "game.ccc",
                            {0x01020304, -1});
  testsupport::write_file(sb.work("x.rar"), rar);
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_EQ(testsupport::read_file(sb.work(ren(3))), rar);
}

TEST(CliRar, ListTakesAKnownCrcFromTheListingAndDecodesTheRest) {
  Sandbox sb;
  // Garbage bytes under a known CRC: counted only if never unpacked.
  testsupport::write_file(sb.work("listed.rar"),
                          patched(testsupport::make_rar({stored("a.rom", Bytes(8192, 0xA5))}),
                                  "a.rom", {testsupport::known_crc(1), -1}));
  // A known image under a wrong CRC: counted only through its bytes.
  testsupport::write_file(sb.work("decoded.rar"),
                          patched(testsupport::make_rar({member("b.rom", known_image(2))}), "b.rom",
                                  {0x01020304, -1}));
  const auto before = testsupport::snapshot_tree(sb.work_dir());
  auto r = sb.run({"list", "nodb"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_TRUE(has(r.out, have_line(2))) << r.out;
  for (const std::string name : {"listed.rar", "decoded.rar"}) {
    EXPECT_EQ(testsupport::read_file(sb.work(name)), before.at(name));
  }
  EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
}

TEST(CliRar, ScanListsTheCrcsOfTheDecodedBytes) {
  Sandbox sb;
  const Bytes unknown = testsupport::make_image(4096, 0x00c0ffee, 5);
  // LZ and audio blocks, one member continuing the other's dictionary, and
  // a wrong CRC in the listing that the scan must not take.
  std::vector<RarMember> m = {member("a.rom", known_image(0)), member("b.rom", unknown, 2)};
  testsupport::RarArchiveOptions solid;
  solid.solid = true;
  testsupport::write_file(sb.work("pair.rar"),
                          patched(testsupport::make_rar(m, solid), "b.rom", {0x11111111, -1}));
  auto r = sb.run({"scan"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoScan.txt")),
            "\"" + hex8(testsupport::known_crc(0)) + " pair\",\n\"00c0ffee pair\",\n");
  EXPECT_TRUE(testsupport::file_exists(sb.work("pair.rar")));
}

TEST(CliRar, RenameLeavesAloneWhatItCannotTake) {
  const Bytes img0 = known_image(0);
  const Bytes img1 = known_image(1);
  RarMember v29 = member("a.rom", img0);
  v29.unp_ver = 29;
  const struct {
    const char* label;
    Bytes rar;
    std::string walk;
  } cases[] = {
      {"two images", testsupport::make_rar({member("a.rom", img0), member("b.rom", img1)}),
       "Multiple ROMS found in x.rar ... skipping\n"},
      {"an image and an emulator",
       testsupport::make_rar({member("a.rom", img0), member("emulator.EXE", img1)}),
       "Please don't rename emulator distros ... skipping x.rar\n"},
      {"an emulator and a readme",
       testsupport::make_rar({member("emu.exe", img1), member("readme.txt", Bytes(3000, 'r'))}), ""},
      {"only a readme", testsupport::make_rar({member("readme.txt", Bytes(3000, 'r'))}),
       "NO Radio Shack Color Computer ROMS found in x.rar\n"},
      {"a member of unpack version 29 with an unknown CRC",
       patched(testsupport::make_rar({v29}), "a.rom", {0x01020304, -1}),
       "Error reading x.rar ... skipping\nCannot process RAR3 format for a.rom\n"},
      {"a member claiming 4 GiB",
       patched(testsupport::make_rar({stored("big.rom", Bytes(4000, 1))}), "big.rom",
               {0x01020304, 0xFFFFFFFF}),
       "Unrecognized image size in x.rar\n"},
      {"not an archive", Bytes(5000, 'x'), "x.rar is not a RAR file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    testsupport::write_file(sb.work("x.rar"), c.rar);
    auto r = sb.run({"rename"});
    EXPECT_EQ(walk_output(r), c.walk);
    EXPECT_EQ(testsupport::read_file(sb.work("x.rar")), c.rar) << "left where it was";
    EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
  }
}

TEST(CliRar, ListCountsBothImagesOfAnArchive) {
  Sandbox sb;
  testsupport::write_file(sb.work("x.rar"), testsupport::make_rar({member("a.rom", known_image(0)),
                                                                   member("b.rom", known_image(1))}));
  auto r = sb.run({"list", "nodb"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_TRUE(has(r.out, have_line(2))) << r.out;
}

TEST(CliRar, QuietRunsDropTheNoImageLine) {
  // The console is silent in quiet runs anyway; the message log shows
  // whether the line was given at all.
  Sandbox sb;
  testsupport::write_file(sb.work("x.rar"),
                          testsupport::make_rar({member("readme.txt", Bytes(3000, 'r'))}));
  auto r = sb.run({"rename", "logmsgs"});
  EXPECT_TRUE(has(testsupport::read_text(sb.work("CoCoMsgs.txt")), "NO Radio Shack")) << r.out;
  std::remove(sb.work("CoCoMsgs.txt").c_str());
  r = sb.run({"rename", "quiet", "logmsgs"});
  EXPECT_FALSE(has(testsupport::read_text(sb.work("CoCoMsgs.txt")), "NO Radio Shack")) << r.out;
  EXPECT_FALSE(has(r.out, "NO Radio Shack")) << r.out;
}

TEST(CliRar, ShortMemberGoesToTheRarErrorLogAndIsIdentifiedAnyway) {
  Sandbox sb;
  Bytes rar = testsupport::make_rar({stored("a.rom", known_image(0))});
  rar.resize(rar.size() - 4200);  // the member and the end block cut short
  testsupport::write_file(sb.work("cut.rar"), rar);
  auto r = sb.run({"scan"});
  EXPECT_EQ(walk_output(r), "unrar: error unpacking cut.rar\n");
  EXPECT_EQ(testsupport::read_text(sb.work("Trov_RAR.txt")), "unrar: error unpacking cut.rar\n");
  std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  EXPECT_TRUE(has(listing, " cut\",\n")) << listing;
  EXPECT_FALSE(has(listing, hex8(testsupport::known_crc(0))));
}

}  // namespace
