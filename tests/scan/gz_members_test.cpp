// Unpacking of gzip data: what a stream delivers, what counts as damage, and
// that nothing past the requested size is written.
#include <gtest/gtest.h>

#include <cstdio>

#include "scan/gz_members.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;

// Takes the first operand by value and appends to that copy, so the `gz` and `img` that the rows
// share stay unchanged for the rows after.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GzUnpackStream, DeliversAtMostTheSizeAskedFor) {
  const Bytes img = testsupport::make_image(8192, 0x11223344, 2);
  const Bytes gz = testsupport::gzip_of(img);
  Bytes bad_crc = gz;
  // A gzip trailer is eight bytes, the CRC and then the length, so size() - 8 is the first CRC
  // byte. The deflate data stays whole and all 8192 bytes still come out. The row asks for 9000 so
  // that reading cannot end on the requested size before it gets to the trailer.
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes flipped = gz;
  flipped[12] ^= 0x40;  // inside the first block's header
  const Bytes half(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2));
  const struct {
    const char* label;
    Bytes file;
    uint32_t ask;
    bool ok;
    uint32_t delivered;
    Bytes want;  // the bytes delivered
  } cases[] = {
      {"a whole stream", gz, 8192, true, 8192, img},
      {"asked for less than the stream holds", gz, 100, true, 100, Bytes(img.begin(), img.begin() + 100)},
      {"asked for more than the stream holds", gz, 9000, true, 8192, img},
      {"two members joined", cat(gz, gz), 16384, true, 16384, cat(img, img)},
      {"garbage after the member", cat(gz, Bytes(40, 'z')), 9000, true, 8192, img},
      // Only 1F 8B starts another member, as zlib's gzread has it.
      {"a lone 1F byte after the member", cat(gz, Bytes{0x1F}), 9000, true, 8192, img},
      {"1F and another byte after the member", cat(gz, Bytes{0x1F, 0x9D, 1, 2, 3}), 9000, true, 8192, img},
      {"a stream cut in half", half, 8192, false, 0, {}},  // some bytes, checked below
      {"a second member cut in half", cat(gz, half), 16384, false, 0, {}},
      {"a wrong trailer CRC", bad_crc, 9000, false, 8192, img},
      {"damaged deflate data", flipped, 8192, false, 0, {}},
      {"no gzip at all", Bytes(100, 'x'), 8192, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir dir;
    testsupport::write_file(dir / "a.gz", c.file);
    std::FILE* f = std::fopen((dir / "a.gz").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // 64 guard bytes of 0xA5 follow the room asked for. They are compared below for every row,
    // failed ones included, since damaged data must not overrun the buffer either.
    Bytes out(c.ask + 64, 0xA5);
    uint32_t got = 0;
    EXPECT_EQ(scan::gz_unpack_stream(f, out.data(), c.ask, &got).ok(), c.ok);
    std::fclose(f);
    EXPECT_LE(got, c.ask);
    EXPECT_EQ(Bytes(out.begin() + c.ask, out.end()), Bytes(64, 0xA5)) << "written past the size";
    // With an empty `want` the row's `delivered` is not compared: a damaged stream may give some
    // bytes before it fails.
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.delivered);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + got), c.want);
    } else if (c.label == std::string("a stream cut in half")) {
      // How much half a stream yields depends on the compressor, so only the limits are fixed, and
      // what did come out must match the start of the image.
      EXPECT_GT(got, 0u);
      EXPECT_LT(got, c.ask);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + got), Bytes(img.begin(), img.begin() + got));
    }
  }
}

}  // namespace
