// SHA-1 and MD5 against the published test vectors (FIPS 180 for SHA-1,
// RFC 1321 for MD5), and the first use of the library from several threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"

namespace {

template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& d) {
  std::string out;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

const uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

struct VectorCase {
  const char* label;
  std::string input;
  const char* sha1;
  const char* md5;
};

TEST(Digest, PublishedVectors) {
  const VectorCase cases[] = {
      {"empty input", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"one block", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
      {"padding spills into a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
      {"a million bytes", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const VectorCase& c : cases) {
    EXPECT_EQ(hex_of(core::sha1_bytes(bytes_of(c.input), c.input.size())), c.sha1) << c.label;
    EXPECT_EQ(hex_of(core::md5_bytes(bytes_of(c.input), c.input.size())), c.md5) << c.label;
  }
}

// Each test runs in a process of its own, so here the library is first used
// by eight threads at once: each must get the right digest.
TEST(Digest, FirstUseFromSeveralThreads) {
  const std::string input = "abc";
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = hex_of(core::sha1_bytes(bytes_of(input), input.size())); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
