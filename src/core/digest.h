// SHA-1 and MD5 of a byte span, taken from libgcrypt on every build: the
// lists collectors keep carry these digests, and a CRC-32 match alone can
// be forged with four chosen bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

using Sha1Digest = std::array<uint8_t, 20>;
using Md5Digest = std::array<uint8_t, 16>;

Sha1Digest sha1_bytes(const uint8_t* bytes, size_t size);
Md5Digest md5_bytes(const uint8_t* bytes, size_t size);

}  // namespace core
