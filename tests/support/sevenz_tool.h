// 7z archives made at test time by the build machine's 7-Zip (Debian's
// 7zip package: 7zz; p7zip-full: 7z), the oracle the 7z reader is held to.
// The Windows build's tests run it too: Wine starts a Linux program
// natively.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace testsupport {

using Files = std::vector<std::pair<std::string, Bytes>>;

// The tool's path as this build's tests reach it; empty when the build
// machine has none.
std::string sevenzip_tool();

// `files` packed in this order with the tool's `switches` (one word each,
// such as "-ms=on" or "-m0=PPMd"). Fails the running test, and gives no
// bytes, when the tool is missing or refuses.
Bytes make_7z(const Files& files, const std::vector<std::string>& switches = {});

}  // namespace testsupport
