// Where the image under identification came from: a plain file, or a member
// of an archive. It is passed with every image, never kept, so that no early
// return can leave one file's source behind for the next.
#pragma once

namespace core {

struct ImageSource {
  // ".zip", ".rar", ".7z" or ".gz", lower case, for a member of an archive, which is
  // renamed whole and under this extension; empty for a plain file.
  const char* archive_extension = "";

  bool from_archive() const { return archive_extension[0] != '\0'; }
};

constexpr ImageSource kPlainFile{};

}  // namespace core
