// What both platform layers share. A move's temporary copy has the same
// names on every platform, so a copy left by a stopped run is recognised
// whichever build meets it.
#include "platform/platform_common_internal.h"

#include "platform/platform.h"

namespace platform {
namespace {

// ".TrovMove<k>.part" and an ellipsis in UTF-8. The bytes above 0x7F are
// what no extension list can hold; the leading dot hides the file from a
// walk.
constexpr const char kTempPrefix[] = ".TrovMove";
constexpr const char kTempSuffix[] = ".part\xE2\x80\xA6";

}  // namespace

std::string move_temporary_name(int k) { return kTempPrefix + std::to_string(k) + kTempSuffix; }

bool is_move_temporary(const std::string& name) {
  const size_t pre = sizeof kTempPrefix - 1;
  const size_t suf = sizeof kTempSuffix - 1;
  if (name.size() <= pre + suf || name.compare(0, pre, kTempPrefix) != 0 ||
      name.compare(name.size() - suf, suf, kTempSuffix) != 0) {
    return false;
  }
  for (size_t i = pre; i < name.size() - suf; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Both layers open streams through the three-argument form.
std::FILE* open_file(const std::string& path, const char* mode) {
  int error = kOk;
  return open_file(path, mode, &error);
}

}  // namespace platform
