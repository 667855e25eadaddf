#include "core/digest.h"

#include <gcrypt.h>

namespace core {

namespace {

// libgcrypt must be told once, before its first use, that the program has
// set it up. A function-local static makes that happen exactly once even
// when several reading threads hash their first image together. No secure
// memory: the digests of public images are no secrets, and without it the
// library neither locks pages nor warns about them.
void digest_init_once() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

template <size_t N>
std::array<uint8_t, N> digest_hash(int algo, const uint8_t* bytes, size_t size) {
  digest_init_once();
  std::array<uint8_t, N> out{};
  gcry_md_hash_buffer(algo, out.data(), bytes, size);
  return out;
}

}  // namespace

Sha1Digest sha1_bytes(const uint8_t* bytes, size_t size) {
  return digest_hash<20>(GCRY_MD_SHA1, bytes, size);
}

Md5Digest md5_bytes(const uint8_t* bytes, size_t size) {
  return digest_hash<16>(GCRY_MD_MD5, bytes, size);
}

}  // namespace core
