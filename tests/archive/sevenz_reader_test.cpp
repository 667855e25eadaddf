// The 7z reader from memory, against archives 7-Zip makes at test time and
// the committed damaged ones: members come in archive order with the bytes
// 7-Zip packed, a read never writes past the room it is given, and what
// cannot be believed is refused with its kind before libarchive reads on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/sevenz_reader.h"
#include "sevenz_tool.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Files;

Bytes image(uint32_t size, uint32_t seed) { return testsupport::make_image(size, 0x10000000u + seed, seed); }

// Every member in order, each read into room of exactly its listed size.
Files read_all(const Bytes& archive) {
  archive::SevenZipReader rd;
  EXPECT_TRUE(archive::sevenzip_open_memory(&rd, archive.data(), archive.size()).ok());
  Files out;
  archive::SevenZipMember m;
  while (archive::sevenzip_next_member(&rd, &m)) {
    Bytes bytes(m.size);
    uint32_t got = 0;
    EXPECT_TRUE(archive::sevenzip_read_member(&rd, bytes.data(), static_cast<uint32_t>(m.size), &got).ok()) << m.name;
    EXPECT_EQ(got, m.size);
    out.push_back({m.name, bytes});
  }
  EXPECT_TRUE(rd.error.ok());
  return out;
}

TEST(SevenZipReader, ReadsWhat7ZipPacksWithEveryMethod) {
  const Files files = {{"a.rom", image(8192, 1)}, {"b.ccc", image(2048, 2)}, {"c.rom", image(32768, 3)}};
  const std::vector<std::vector<std::string>> methods = {
      {}, {"-ms=on"}, {"-m0=PPMd"}, {"-mf=BCJ", "-m0=LZMA"}, {"-mf=BCJ2"}, {"-m0=Deflate"}, {"-m0=Copy", "-mhc=off"}};
  for (const auto& switches : methods) {
    SCOPED_TRACE(switches.empty() ? "LZMA2" : switches.back());
    EXPECT_EQ(read_all(testsupport::make_7z(files, switches)), files);
  }
}

TEST(SevenZipReader, AMemberLargerThanItsRoomIsNotRead) {
  const Bytes archive = testsupport::make_7z({{"a.rom", image(4096, 4)}});
  archive::SevenZipReader rd;
  ASSERT_TRUE(archive::sevenzip_open_memory(&rd, archive.data(), archive.size()).ok());
  archive::SevenZipMember m;
  ASSERT_TRUE(archive::sevenzip_next_member(&rd, &m));
  Bytes room(4096, 0xA5);
  uint32_t got = 1;
  EXPECT_FALSE(archive::sevenzip_read_member(&rd, room.data(), 4095, &got).ok());
  EXPECT_EQ(rd.error.code(), archive::kErrTooLarge);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(room, Bytes(4096, 0xA5));
}

TEST(SevenZipReader, WhatCannotBeBelievedIsRefusedWithItsKind) {
  const std::string fixtures = testsupport::fixtures_dir() + "/7z/";
  Bytes cut_signature = testsupport::make_7z({{"a.rom", image(2048, 5)}});
  cut_signature.resize(20);
  const struct {
    const char* label;
    Bytes archive;
    bool opens;  // the fault shows at the first member instead
    int error;
  } cases[] = {
      {"no signature", Bytes(64, 'x'), false, archive::kErrNotArchive},
      {"shorter than the signature header", cut_signature, false, archive::kErrNotArchive},
      {"the member list cut off", testsupport::read_file(fixtures + "truncated.7z"), false,
       archive::kErrDamaged},
      {"a million members declared", testsupport::read_file(fixtures + "declares_a_million_members.7z"), false,
       archive::kErrBudget},
      {"the member list's CRC", testsupport::read_file(fixtures + "bad_header_crc.7z"), true,
       archive::kErrDamaged},
      {"a password on the list", testsupport::make_7z({{"a.rom", image(2048, 6)}}, {"-pabc", "-mhe=on"}), true,
       archive::kErrEncrypted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    archive::SevenZipReader rd;
    const platform::Status open = archive::sevenzip_open_memory(&rd, c.archive.data(), c.archive.size());
    const bool opened = open.ok();
    EXPECT_EQ(opened, c.opens);
    if (!opened) {
      EXPECT_EQ(open.code(), c.error);
    }
    archive::SevenZipMember m;
    if (opened) {
      EXPECT_FALSE(archive::sevenzip_next_member(&rd, &m));
      EXPECT_TRUE(rd.damaged);
    }
    EXPECT_EQ(rd.error.code(), c.error);
  }
}

// A member whose stored CRC does not match is damage; the walk goes on to
// the next member, and the decode budget stops a walk before a member it
// would pass.
TEST(SevenZipReader, BadCrcFailsTheMemberAndTheBudgetEndsTheWalk) {
  const Bytes bad = testsupport::read_file(testsupport::fixtures_dir() + "/7z/bad_data_crc.7z");
  archive::SevenZipReader rd;
  ASSERT_TRUE(archive::sevenzip_open_memory(&rd, bad.data(), bad.size()).ok());
  archive::SevenZipMember m;
  ASSERT_TRUE(archive::sevenzip_next_member(&rd, &m));
  Bytes room(m.size);
  uint32_t got = 0;
  EXPECT_FALSE(archive::sevenzip_read_member(&rd, room.data(), static_cast<uint32_t>(m.size), &got).ok());
  EXPECT_EQ(rd.error.code(), archive::kErrDamaged);

  const Bytes bomb = testsupport::read_file(testsupport::fixtures_dir() + "/7z/bomb.7z");
  ASSERT_TRUE(archive::sevenzip_open_memory(&rd, bomb.data(), bomb.size()).ok());
  std::vector<std::string> names;
  while (archive::sevenzip_next_member(&rd, &m)) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.rom", "b.bin"})) << "c.rom lies past 300 MiB of zeros";
  EXPECT_EQ(rd.error.code(), archive::kErrBudget);
}

}  // namespace
