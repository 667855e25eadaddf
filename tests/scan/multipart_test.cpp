// Joining of split images, called directly and through a walk whose
// extension list lets the parts through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/options.h"
#include "config/info_config.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "scan/identify.h"
#include "scan/multipart.h"
#include "scan/walker.h"
#include "scan/found_image.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

// Copies `n` bytes starting at `from`. Nothing is checked here, so from + n must not pass the end
// of `b`.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Parts lie in root_/work, which is also the current folder, while the start folder is root_
// itself. Joined files therefore appear beside their parts and the scan listing one level up, so a
// count of the files in work is not disturbed by the listing.
class MultipartTest : public ::testing::Test, protected testsupport::WalkPieces {
 protected:
  void SetUp() override {
    platform::reset_faults();
    testsupport::set_env(testsupport::home_var(), (root_ / "no-such-home").c_str());
    testsupport::make_dirs(root_ / "work");
    files_.places.start_dir = root_.path();
    // The joiner is given bare names such as "game.1", so it finds the parts only if this folder
    // is current.
    ASSERT_EQ(platform::set_current_dir(root_ / "work").code(), platform::kOk);
    core::Settings o;
    o.mode.scan = true;
    settings_ = testsupport::use_settings(log_, o);
  }
  void TearDown() override { platform::reset_faults(); }
  std::string path(const std::string& name) { return root_ / ("work/" + name); }
  void put(const std::string& name, const Bytes& b) { testsupport::write_file(path(name), b); }
  // Loads the first part into the buffer as the reader would, then joins.
  uint32_t join(const std::string& name, uint32_t buffer_size = 0x18000) {
    // `buffer_size` must be at least the length of the first part, because the whole file is
    // copied in. The default 0x18000 is 98304 bytes, room for six parts of 16384; tests about
    // growth pass less.
    const Bytes first = testsupport::read_file(path(name));
    buffer_.ensure(log_, buffer_size);
    std::memcpy(buffer_.data(), first.data(), first.size());
    uint32_t size = 0;
    out_ = testsupport::capture_stdout(
        [&] { size = scan::join_multipart(&buffer_, journal_, name.c_str(), static_cast<uint32_t>(first.size())); });
    return size;
  }

  testsupport::TempDir root_;
  testsupport::HomeAndCwdGuard guard_;  // after root_: undone before it goes
  std::string out_;
};

TEST_F(MultipartTest, TwoNumberedPartsJoinIntoOneSmd) {
  // The CRC belongs to the whole image and the parts are its two halves, so the returned size, the
  // written file and the buffer can all be held against one original.
  const Bytes whole = testsupport::make_image(32768, 0x5eed0001u);
  put("game.1", slice(whole, 0, 16384));
  put("game.2", slice(whole, 16384, 16384));
  EXPECT_EQ(join("game.1"), 32768u);
  EXPECT_EQ(out_, "Scanning Multipart file game.2\nlen: 16384\n");
  EXPECT_EQ(testsupport::read_file(path("game.smd")), whole);
  EXPECT_EQ(std::memcmp(buffer_.data(), whole.data(), whole.size()), 0);
}

// Part sizes decide what each part gives: whole 1024-byte blocks only, after
// dropping a 512-byte header.
TEST_F(MultipartTest, PartLayoutsTable) {
  // Three different contents, so that parts joined in the wrong order or taken twice would not
  // compare equal.
  const Bytes a = testsupport::make_image(8192, 1, 1);
  const Bytes b = testsupport::make_image(8192, 2, 2);
  const Bytes c = testsupport::make_image(8192, 3, 3);
  const Bytes header(512, 0xEE);
  const Bytes tail(8, 0xDD);
  struct Case {
    const char* fault;
    std::vector<Bytes> parts;  // game.1, game.2, ...
    Bytes joined;
    const char* out;
  };
  // Worked sizes: 8704 is a 512-byte header and 8192 bytes of data, so 8192 are added; 8200 is
  // eight blocks and 8 bytes over, which are dropped; 512 is a header with nothing behind it and
  // adds nothing, yet its length is still printed and the joined file still written.
  const std::vector<Case> cases = {
      {"third part ignored", {a, b, c}, concat({a, b, c}),
       "Scanning Multipart file game.2\nlen: 8192\nlen: 8192\n"},
      {"512-byte header kept", {a, concat({header, b})}, concat({a, b}),
       "Scanning Multipart file game.2\nlen: 8704\n"},
      {"8-byte tail kept", {a, concat({b, tail})}, concat({a, b}),
       "Scanning Multipart file game.2\nlen: 8200\n"},
      {"a part of 512 bytes added bytes", {a, header}, a, "Scanning Multipart file game.2\nlen: 512\n"},
  };
  for (const Case& k : cases) {
    for (size_t i = 0; i < k.parts.size(); ++i) put("game." + std::to_string(i + 1), k.parts[i]);
    EXPECT_EQ(join("game.1"), k.joined.size()) << k.fault;
    EXPECT_EQ(out_, k.out) << k.fault;
    EXPECT_EQ(testsupport::read_file(path("game.smd")), k.joined) << k.fault;
    // Each case must start from an empty folder: a game.3 left by the first case would be joined
    // into the next, and a game.smd already there is not replaced, so the old bytes would be
    // compared.
    for (size_t i = 0; i < k.parts.size(); ++i) {
      ASSERT_EQ(platform::remove_file(path("game." + std::to_string(i + 1))).code(), platform::kOk);
    }
    ASSERT_EQ(platform::remove_file(path("game.smd")).code(), platform::kOk);
  }
}

TEST_F(MultipartTest, NamesThatStartNoJoin) {
  const Bytes a = testsupport::make_image(8192, 1);
  struct Case {
    const char* first;
    const char* second;
    const char* fault;
  };
  const Case cases[] = {
      {"game.1", nullptr, "a lone first part wrote a file or a message"},
      {"xxGAMEA.078", "xxGAMEB.078", "lettered parts joined without SF at the start"},
  };
  for (const Case& c : cases) {
    put(c.first, a);
    if (c.second) put(c.second, a);
    // No join means that the first part's own size comes back, with nothing printed.
    EXPECT_EQ(join(c.first), 8192u) << c.fault;
    EXPECT_EQ(out_, "") << c.fault;
  }
  // The three files are game.1 and the two lettered parts, which stay in place from both cases.
  EXPECT_EQ(testsupport::snapshot_tree(root_ / "work").size(), 3u) << "a file was written";
}

TEST_F(MultipartTest, LetteredPartsDropTheLetter) {
  const Bytes a = testsupport::make_image(16384, 1);
  const Bytes b = testsupport::make_image(16384, 2);
  // The letter before the dot numbers the parts, A and then B, and is left out of the joined name:
  // SFGAMEA.078 gives SFGAME.smd.
  put("SFGAMEA.078", a);
  put("SFGAMEB.078", b);
  EXPECT_EQ(join("SFGAMEA.078"), 32768u);
  EXPECT_EQ(out_, "Scanning Multipart file SFGAMEB.078\nlen: 16384\n");
  EXPECT_EQ(testsupport::read_file(path("SFGAME.smd")), concat({a, b}));
}

// The user's own file of that name is never replaced.
TEST_F(MultipartTest, ExistingSmdIsKept) {
  put("game.1", testsupport::make_image(16384, 1));
  put("game.2", testsupport::make_image(16384, 2));
  put("game.smd", Bytes{'m', 'i', 'n', 'e'});
  // Only the writing is skipped: the parts are still joined in the buffer, and the full size is
  // returned.
  EXPECT_EQ(join("game.1"), 32768u);
  EXPECT_EQ(testsupport::read_file(path("game.smd")), (Bytes{'m', 'i', 'n', 'e'}));
}

// A first part read into a small buffer: every later part must make room
// first, never write past the block.
TEST_F(MultipartTest, BufferGrowsForEveryPart) {
  // Eight parts of 16384 make 131072 bytes, more than the default buffer holds and eight times
  // what this test starts with.
  std::vector<Bytes> parts;
  for (uint32_t i = 0; i < 8; ++i) {
    parts.push_back(testsupport::make_image(16384, i, i));
    put("game." + std::to_string(i + 1), parts.back());
  }
  // Starts from a released buffer, since a larger block left in place would hide a missing growth
  // step. The limit of 0 does not hold the buffer back here: it has to reach 131072 bytes.
  buffer_.release();
  buffer_.set_alloc_limit(0);
  EXPECT_EQ(join("game.1", 16384), 8u * 16384u);
  EXPECT_GE(buffer_.capacity(), 8u * 16384u);
  EXPECT_EQ(testsupport::read_file(path("game.smd")), concat(parts));
}

TEST_F(MultipartTest, BufferThatCannotGrowEndsTheJoin) {
  const Bytes a = testsupport::make_image(16384, 1);
  const Bytes b = testsupport::make_image(16384, 2);
  put("game.1", a);
  put("game.2", b);
  put("game.3", testsupport::make_image(16384, 3));
  buffer_.release();
  buffer_.set_alloc_limit(0);
  // Leaves room for two parts and the headroom. The third would need 49152 bytes, so the join
  // stops there, keeps the 32768 it has and still writes them out.
  buffer_.set_alloc_limit(32768 + core::kImageBufferHeadroom);
  EXPECT_EQ(join("game.1", 16384), 32768u);
  EXPECT_EQ(testsupport::read_file(path("game.smd")), concat({a, b}));
}

// Through the reader: the joined bytes are what gets identified; parts inside
// an archive are never joined.
TEST_F(MultipartTest, WalkIdentifiesTheJoinedImage) {
  config::InfoConfig cfg;
  // Only the first part's extension is listed, so game.2 is reached through the join and not as an
  // image of its own.
  cfg.extension_list = ".1";
  info_ = cfg;
  const Bytes whole = testsupport::make_image(32768, 0x0001c0deu);
  put("game.1", slice(whole, 0, 16384));
  put("game.2", slice(whole, 16384, 16384));
  buffer_.ensure(log_, 0x18000);
  EXPECT_EQ(testsupport::capture_stdout([this] { scan::walk_folder(walk_, ".", ctx_); }),
            "Scanning Multipart file game.2\nlen: 16384\n");
  // The listing is closed before it is read back. Its single line carries the CRC of the whole
  // image, which neither half has by design of the test, under the first part's name without the
  // extension.
  scan::close_scan_listing(&found_);
  EXPECT_EQ(testsupport::read_text(root_ / "CoCoScan.txt"), "\"0001c0de game\",\n");
}

TEST_F(MultipartTest, ArchiveMembersAreNotJoined) {
  // A matching second part lies ready in the current folder, so a join tried for the member
  // "game.1" would find it and leave a game.smd. The ".zip" source is what marks the image as
  // coming from an archive.
  put("game.2", testsupport::make_image(16384, 2));
  EXPECT_EQ(testsupport::capture_stdout([this] { scan::take_image(ctx_, 0x12345678u, 16384, "game.1", core::ImageSource{".zip"}); }), "");
  EXPECT_FALSE(testsupport::file_exists(path("game.smd")));
}

}  // namespace
