// What every archive kind does alike, through the real binary, once per
// format from one table: a known image renames the archive whole under the
// archive's lower-case extension; list runs take a known CRC from the
// directory without unpacking; scan runs list every image under the
// archive's name; rename runs leave alone archives with several images or a
// program, and name those without any image. What a format does on its own
// is tested in cli_zip_test.cpp, cli_rar_test.cpp and cli_7z_test.cpp.
//
// A member whose listed CRC is known but whose data cannot be unpacked, or
// is garbage, is the probe for "nothing was unpacked".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rar_writer.h"
#include "sevenz_tool.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::has;
using testsupport::have_line;
using testsupport::hex8;
using testsupport::Sandbox;

using Members = std::vector<std::pair<std::string, Bytes>>;

Bytes known_image(int row) { return testsupport::make_image(8192, testsupport::known_crc(row), 55u + row); }

Bytes pack_zip(const Members& members) {
  testsupport::ZipLayout layout;
  for (const auto& [name, data] : members) {
    testsupport::ZipMember m;
    m.name = name;
    m.data = data;
    layout.members.push_back(m);
  }
  return testsupport::build_zip(layout);
}

Bytes pack_rar(const Members& members) {
  std::vector<testsupport::RarMember> rar;
  for (const auto& [name, data] : members) {
    testsupport::RarMember m;
    m.name = name;
    m.data = data;
    rar.push_back(m);
  }
  return testsupport::make_rar(rar);
}

Bytes pack_7z(const Members& members) { return testsupport::make_7z(members); }

// A GZ file holds one stream; its inner name is not looked at.
Bytes pack_gz(const Members& members) { return testsupport::gzip_of(members.at(0).second); }

Bytes unreadable_zip(int row) {
  testsupport::ZipMember m;
  m.name = "a.rom";
  m.data = known_image(row);
  m.payload = Bytes(300, 0xFF);
  testsupport::ZipLayout layout;
  layout.members = {m};
  return testsupport::build_zip(layout);
}

Bytes unreadable_rar(int row) {
  testsupport::RarMember m;
  m.name = "a.rom";
  m.data = Bytes(8192, 0xA5);
  m.method = testsupport::RarMethod::kStored;
  return testsupport::patch_rar_header(testsupport::make_rar({m}), "a.rom",
                                       {testsupport::known_crc(row), -1, -1});
}

Bytes unreadable_gz(int row) {
  Bytes b = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  b.insert(b.end(), 200, 0xFF);
  for (uint32_t v : {testsupport::known_crc(row), 8192u}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return b;
}

struct Format {
  const char* ext;  // as the archive's name has it, in upper case
  const char* renamed_ext;
  Bytes (*pack)(const Members&);
  // a.rom, the known CRC of `row`, garbage data; null where the reader
  // gives no listed CRC (7z), so every image is unpacked
  Bytes (*unreadable_known)(int row);
  bool members;                        // holds named members (GZ: one stream)
};

const Format kFormats[] = {
    {".ZIP", ".zip", pack_zip, unreadable_zip, true},
    {".RAR", ".rar", pack_rar, unreadable_rar, true},
    {".GZ", ".gz", pack_gz, unreadable_gz, false},
    {".7Z", ".7z", pack_7z, nullptr, true},
};

std::string ren(int row, const Format& f) { return "CoCoRen/" + testsupport::known_name(row) + f.renamed_ext; }

TEST(CliArchive, KnownImageRenamesTheArchiveWhole) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.ext);
    Sandbox sb;
    const Bytes archive = f.pack({{"game.rom", known_image(0)}});
    testsupport::write_file(sb.work(std::string("GAME") + f.ext), archive);
    auto r = sb.run({"rename"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(walk_output(r), "");
    EXPECT_FALSE(testsupport::file_exists(sb.work(std::string("GAME") + f.ext)));
    EXPECT_EQ(testsupport::read_file(sb.work(ren(0, f))), archive) << "lower-case extension, bytes unchanged";
  }
}

TEST(CliArchive, ListTakesKnownCrcsFromTheDirectory) {
  for (const Format& f : kFormats) {
    if (!f.unreadable_known) continue;
    SCOPED_TRACE(f.ext);
    Sandbox sb;
    const std::string name = std::string("one") + f.ext;
    const Bytes archive = f.unreadable_known(1);
    testsupport::write_file(sb.work(name), archive);
    auto r = sb.run({"list", "nodb"});
    EXPECT_EQ(walk_output(r), "") << "nothing unpacked";
    EXPECT_TRUE(has(r.out, have_line(1))) << r.out;
    EXPECT_EQ(testsupport::read_file(sb.work(name)), archive);
    EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
  }
}

TEST(CliArchive, ScanListsEveryImageUnderTheArchiveName) {
  const Bytes unknown = testsupport::make_image(4096, 0x00c0ffee, 5);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.ext);
    Sandbox sb;
    const std::string name = std::string("pair") + f.ext;
    Members members = {{"b.rom", unknown}};
    std::string want = "\"00c0ffee pair\",\n";
    if (f.members) {
      members.insert(members.begin(), {"a.rom", known_image(0)});
      want = "\"" + hex8(testsupport::known_crc(0)) + " pair\",\n" + want;
    }
    testsupport::write_file(sb.work(name), f.pack(members));
    auto r = sb.run({"scan"});
    EXPECT_EQ(walk_output(r), "");
    EXPECT_EQ(testsupport::read_text(sb.work("CoCoScan.txt")), want);
    EXPECT_TRUE(testsupport::file_exists(sb.work(name)));
  }
}

TEST(CliArchive, RenameRefusesOrPassesOverArchivesByContent) {
  const Bytes img0 = known_image(0);
  const Bytes img1 = known_image(1);
  const struct {
    const char* label;
    Members members;
    std::string walk;  // with NAME for the archive's name
  } cases[] = {
      {"two images", {{"a.rom", img0}, {"b.rom", img1}}, "Multiple ROMS found in NAME ... skipping\n"},
      {"an image and an emulator", {{"a.rom", img0}, {"emulator.EXE", img1}},
       "Please don't rename emulator distros ... skipping NAME\n"},
      {"an emulator and a readme", {{"emu.exe", img1}, {"readme.txt", Bytes(3000, 'r')}}, ""},
      {"only a readme", {{"readme.txt", Bytes(3000, 'r')}},
       "NO Radio Shack Color Computer ROMS found in NAME\n"},
  };
  for (const Format& f : kFormats) {
    if (!f.members) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.ext) + ": " + c.label);
      Sandbox sb;
      const std::string name = std::string("x") + f.ext;
      const Bytes archive = f.pack(c.members);
      testsupport::write_file(sb.work(name), archive);
      auto r = sb.run({"rename"});
      std::string want = c.walk;
      if (size_t at = want.find("NAME"); at != std::string::npos) want.replace(at, 4, name);
      EXPECT_EQ(walk_output(r), want);
      EXPECT_EQ(testsupport::read_file(sb.work(name)), archive) << "left where it was";
      EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
    }
  }
}

TEST(CliArchive, ListCountsEveryImageButNoEmptyMember) {
  for (const Format& f : kFormats) {
    if (!f.members) continue;
    SCOPED_TRACE(f.ext);
    Sandbox sb;
    const std::string name = std::string("x") + f.ext;
    testsupport::write_file(sb.work(name),
                            f.pack({{"empty.rom", {}}, {"a.rom", known_image(0)}, {"b.rom", known_image(1)}}));
    auto r = sb.run({"list", "nodb"});
    EXPECT_EQ(walk_output(r), "");
    EXPECT_TRUE(has(r.out, have_line(2))) << r.out;
    // The second pass takes the first name the extension list accepts,
    // whatever its size, so the empty member comes after the image here.
    testsupport::write_file(sb.work(name), f.pack({{"a.rom", known_image(0)}, {"empty.rom", {}}}));
    r = sb.run({"rename"});
    EXPECT_EQ(walk_output(r), "") << "the empty member is no second image";
    EXPECT_TRUE(testsupport::file_exists(sb.work(ren(0, f))));
  }
}

}  // namespace
