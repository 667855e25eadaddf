// Identification alone: bytes or a CRC and a size in, row, CRC and size out,
// with nothing set up around it but a table built here.
#include <gtest/gtest.h>

#include <string>

#include "database/known_roms.h"
#include "scan/identify.h"
#include "test_support.h"

namespace {

using scan::CrcFrom;
using scan::ImageCheck;

// Two rows of our own: one that gives no size, one that gives 8192.
const database::KnownTable& table_of_two() {
  // The position of a row is what the tests expect back: 0 for the one without a size, 1 for the
  // one of 8192. The static local is built once and outlives the call, so the returned reference
  // stays valid.
  static const database::KnownTable table({{0x12345678u, "Any Size", 0, 0, 0}, {0xcafef00du, "Eight K", 8192, 0, 0}});
  return table;
}

// `row` is -1 when no table row fits, and also when the size is refused before any lookup could
// count.
struct BytesCase {
  const char* label;
  uint32_t size;
  uint32_t crc;  // of the bytes made
  ImageCheck check;
  int row;
};

TEST(Identify, FromTheBytes) {
  // Being an image and being known are separate answers: 0xcafef00d at 16384 is still kImage, but
  // its row gives 8192, so the row is -1.
  const BytesCase cases[] = {
      {"a known image", 4096, 0x12345678u, ImageCheck::kImage, 0},
      {"a known image at the size its row gives", 8192, 0xcafef00du, ImageCheck::kImage, 1},
      {"the CRC of a sized row at another size is unknown", 16384, 0xcafef00du, ImageCheck::kImage, -1},
      {"an unknown image", 32768, 0x0badf00du, ImageCheck::kImage, -1},
      {"in the window but no image size", 12345, 0x12345678u, ImageCheck::kNotImageSize, -1},
      {"a joined image past the window is no image size either", 40960, 0x12345678u, ImageCheck::kNotImageSize, -1},
      {"too small", 1024, 0x12345678u, ImageCheck::kNotImageSize, -1},
  };
  for (const BytesCase& c : cases) {
    const testsupport::Bytes bytes = testsupport::make_image(c.size, c.crc);
    const scan::IdentifyResult r = scan::identify_bytes(table_of_two(), bytes.data(), c.size);
    EXPECT_EQ(r.check, c.check) << c.label;
    EXPECT_EQ(r.id.row, c.row) << c.label;
    // CRC and size are compared only for kImage; the test asks nothing of them when the size was
    // refused.
    if (c.check == ImageCheck::kImage) {
      EXPECT_EQ(r.id.crc, c.crc) << c.label;
      EXPECT_EQ(r.id.size, c.size) << c.label;
    }
  }
}

TEST(Identify, WithoutBytesNothingIsComputed) {
  EXPECT_EQ(scan::identify_bytes(table_of_two(), nullptr, 4096).check, ImageCheck::kNoBytes);
  EXPECT_EQ(scan::identify_bytes(table_of_two(), nullptr, 12345).check, ImageCheck::kNotImageSize)
      << "the size is judged before the bytes are wanted";
}

// `from` picks the size rule. CRC 0x12345678 at 12345 bytes is row 0 when a directory gave it, but
// kNotImageSize when it came with the bytes.
struct CrcCase {
  const char* label;
  CrcFrom from;
  uint32_t crc;
  uint32_t size;
  ImageCheck check;
  int row;
};

TEST(Identify, FromAGivenCrc) {
  // For a directory's CRC the sizes 2047 and 33793 fall out of the window, while 4096 and 12345
  // lie in it. The refused rows use a CRC the table knows, so a lookup made despite the size would
  // show as row 0.
  const CrcCase cases[] = {
      {"a directory's CRC is believed at any size in the window", CrcFrom::kDirectory, 0x12345678u, 12345,
       ImageCheck::kImage, 0},
      {"a directory's CRC of an unknown image", CrcFrom::kDirectory, 0x0badf00du, 4096, ImageCheck::kImage, -1},
      {"a directory's size past the window", CrcFrom::kDirectory, 0x12345678u, 33793, ImageCheck::kOutOfWindow, -1},
      {"a directory's size below the window", CrcFrom::kDirectory, 0x12345678u, 2047, ImageCheck::kOutOfWindow, -1},
      {"a CRC read with the bytes needs an image size", CrcFrom::kBytes, 0x12345678u, 12345,
       ImageCheck::kNotImageSize, -1},
      {"a CRC read with the bytes at an image size", CrcFrom::kBytes, 0xcafef00du, 8192, ImageCheck::kImage, 1},
  };
  for (const CrcCase& c : cases) {
    const scan::IdentifyResult r = scan::identify_crc(table_of_two(), c.from, c.crc, c.size);
    EXPECT_EQ(r.check, c.check) << c.label;
    EXPECT_EQ(r.id.row, c.row) << c.label;
    if (c.check == ImageCheck::kImage) {
      EXPECT_EQ(r.id.crc, c.crc) << c.label;
      EXPECT_EQ(r.id.size, c.size) << c.label;
    }
  }
}

}  // namespace
