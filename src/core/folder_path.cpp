/*
 * Splits paths into folder and last name purely as text, never consulting the disk.
 */
#include "core/folder_path.h"

#include "platform/platform.h"

namespace core {

std::string parent_folder(std::string_view path) {
  const size_t cut = path.find_last_of(platform::kSep);
  if (cut == std::string_view::npos) return ".";
  return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

std::string_view last_name(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  // A trailing separator gives an empty name: "a/b/" yields "".
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace core
