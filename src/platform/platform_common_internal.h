// Internal to the platform layers: what the POSIX and Win32 layers share.
#pragma once

#include <string>

namespace platform {

// A move across file systems copies under a temporary name until the copy
// is whole: how many numbered names it tries, and the k-th of them
// (is_move_temporary() in platform.h knows them all).
constexpr int kMoveTemporaryTries = 1000;
std::string move_temporary_name(int k);

}  // namespace platform
