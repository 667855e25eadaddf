// What RAR archives do on their own, through the real binary: an unknown
// listed CRC is replaced by the CRC of the decoded bytes, scan runs list the
// CRCs of decoded solid and audio members, a newer unpack version or a
// damaged member ends with its message while the archive stays put, quiet
// runs drop the no-image line, and a short member goes to Trov_RAR.txt.
// What every archive kind does alike is in cli_archive_test.cpp.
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

Bytes patched(const Bytes& rar, const std::string& name, testsupport::RarHeaderPatch patch) {
  return testsupport::patch_rar_header(rar, name, patch);
}

std::string ren(int row) { return "CoCoRen/" + testsupport::known_name(row) + ".rar"; }

TEST(CliRar, RenameIdentifiesAnUnknownListedCrcByTheDecodedBytes) {
  Sandbox sb;
  const Bytes rar = patched(testsupport::make_rar({member("game.ccc", known_image(3))}), "game.ccc",
                            {0x01020304, -1, -1});
  testsupport::write_file(sb.work("x.rar"), rar);
  auto r = sb.run({"rename"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_EQ(testsupport::read_file(sb.work(ren(3))), rar);
}

TEST(CliRar, ListDecodesAMemberWhoseListedCrcIsUnknown) {
  Sandbox sb;
  // A known image under a wrong CRC: counted only through its bytes.
  testsupport::write_file(sb.work("decoded.rar"),
                          patched(testsupport::make_rar({member("b.rom", known_image(2))}), "b.rom",
                                  {0x01020304, -1, -1}));
  const auto before = testsupport::snapshot_tree(sb.work_dir());
  auto r = sb.run({"list", "nodb"});
  EXPECT_EQ(walk_output(r), "");
  EXPECT_TRUE(has(r.out, have_line(1))) << r.out;
  EXPECT_EQ(testsupport::read_file(sb.work("decoded.rar")), before.at("decoded.rar"));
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
                          patched(testsupport::make_rar(m, solid), "b.rom", {0x11111111, -1, -1}));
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
      {"a member of unpack version 29 with an unknown CRC",
       patched(testsupport::make_rar({v29}), "a.rom", {0x01020304, -1, -1}),
       "Error reading x.rar ... skipping\nCannot process RAR3 format for a.rom\n"},
      {"a member claiming 4 GiB",
       patched(testsupport::make_rar({stored("big.rom", Bytes(4000, 1))}), "big.rom",
               {0x01020304, 0xFFFFFFFF, -1}),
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
