// The parent folder of a path: every caller that lists, syncs or compares a
// target's folder goes through this one function.
#include <gtest/gtest.h>

#include <string>

#include "core/folder_path.h"
#include "platform/platform.h"

namespace {

// The case's path with '/' read as this platform's separator.
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kSep;
  }
  return path;
}

TEST(ParentFolder, GivesAFolderThatCanBeListedForEveryKindOfPath) {
  struct Case {
    const char* path;
    const char* expected;
    const char* fault;  // what a wrong answer would mean
  };
  const Case kCases[] = {
      {"a.rom", ".", "a bare name has no folder to list"},
      {"/a.rom", "/", "a name at the root lost its folder (the empty string names none)"},
      {"dir/a.rom", "dir", "a relative folder kept or lost a level"},
      {"/x/y/a.rom", "/x/y", "only the last level may go"},
      {"dir/", "dir", "a trailing separator is the folder itself"},
      {"", ".", "an empty path has no folder to list"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(core::parent_folder(native(c.path)), native(c.expected)) << c.path << ": " << c.fault;
  }
}

}  // namespace
