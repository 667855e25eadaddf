// The platform layer's promises that the rest of the program builds on: a
// move never replaces a file, a listing is sorted and holds only files and
// folders, and the fault switch fails exactly the call it was armed for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

const Bytes kA = {'a', 'a', 'a'};
const Bytes kB = {'b', 'b'};

TEST(PlatformMove, TakenTargetIsNeverReplaced) {
  TempDir d;
  testsupport::write_file(d / "a", kA);
  testsupport::write_file(d / "b", kB);
  EXPECT_EQ(platform::move_file(d / "a", d / "b"), platform::kErrAlreadyExists);
  EXPECT_EQ(testsupport::read_file(d / "a"), kA);
  EXPECT_EQ(testsupport::read_file(d / "b"), kB);
}

TEST(PlatformMove, MovesIntoAnotherFolder) {
  TempDir d;
  testsupport::write_file(d / "a", kA);
  testsupport::make_dirs(d / "sub");
  ASSERT_EQ(platform::move_file(d / "a", d / "sub/a2"), platform::kOk);
  EXPECT_FALSE(testsupport::file_exists(d / "a"));
  EXPECT_EQ(testsupport::read_file(d / "sub/a2"), kA);
}

TEST(PlatformMove, MissingFolderIsAnErrorOfItsOwn) {
  TempDir d;
  testsupport::write_file(d / "a", kA);
  int rc = platform::move_file(d / "a", d / "nowhere/a");
  EXPECT_NE(rc, platform::kOk);
  EXPECT_NE(rc, platform::kErrAlreadyExists);
  EXPECT_NE(rc, platform::kErrAccessDenied);
  EXPECT_EQ(testsupport::read_file(d / "a"), kA);
}

// /dev/shm is a tmpfs on Linux: a move there crosses file systems.
std::string other_fs_dir() {
  struct stat a, b;
  if (::stat("/dev/shm", &a) != 0 || ::stat(testsupport::TempDir().path().c_str(), &b) != 0) return "";
  if (a.st_dev == b.st_dev) return "";
  return "/dev/shm";
}

TEST(PlatformMove, AcrossFileSystemsKeepsTheBytesAndNeverReplaces) {
  std::string shm = other_fs_dir();
  if (shm.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir d;
  Bytes big = testsupport::make_image(300000, 0x12345678u, 7);
  testsupport::write_file(d / "img", big);
  std::string target = shm + "/trov_move_test_" + std::to_string(::getpid());
  ASSERT_EQ(platform::move_file(d / "img", target), platform::kOk);
  EXPECT_FALSE(testsupport::file_exists(d / "img"));
  EXPECT_EQ(testsupport::read_file(target), big);

  testsupport::write_file(d / "img2", kA);
  EXPECT_EQ(platform::move_file(d / "img2", target), platform::kErrAlreadyExists);
  EXPECT_EQ(testsupport::read_file(d / "img2"), kA);
  EXPECT_EQ(testsupport::read_file(target), big);
  ::unlink(target.c_str());
}

TEST(PlatformMakeDir, ExistingFolderIsReported) {
  TempDir d;
  EXPECT_EQ(platform::make_dir(d / "x"), platform::kOk);
  EXPECT_EQ(platform::make_dir(d / "x"), platform::kErrAlreadyExists);
  EXPECT_NE(platform::make_dir(d / "no/parent"), platform::kOk);
}

TEST(PlatformList, SortedFilesAndFoldersOnlyWithSizes) {
  TempDir d;
  testsupport::write_file(d / "b.rom", Bytes(10));
  testsupport::write_file(d / "A.rom", Bytes(3));
  testsupport::write_file(d / ".hidden", Bytes(1));
  testsupport::make_dirs(d / "dir");
  ASSERT_EQ(::mkfifo((d / "fifo.rom").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(d.path().c_str(), (d / "loop").c_str()), 0);     // link to a folder
  ASSERT_EQ(::symlink((d / "b.rom").c_str(), (d / "link.rom").c_str()), 0);  // link to a file
  ASSERT_EQ(::symlink((d / "gone").c_str(), (d / "dangling").c_str()), 0);

  std::vector<platform::DirEntry> list;
  ASSERT_EQ(platform::list_folder(d.path(), &list), platform::kOk);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.rom", "b.rom", "dir", "link.rom"}));
  EXPECT_TRUE(list[0].hidden);
  EXPECT_FALSE(list[1].hidden);
  EXPECT_EQ(list[1].size, 3u);
  EXPECT_TRUE(list[3].is_dir);
  EXPECT_EQ(list[4].size_low, 10u);
}

TEST(PlatformList, MissingFolderFails) {
  TempDir d;
  std::vector<platform::DirEntry> list;
  EXPECT_NE(platform::list_folder(d / "none", &list), platform::kOk);
  EXPECT_TRUE(list.empty());
}

TEST(PlatformReadFile, ReadsWholeFileAndRefusesMissingOnes) {
  TempDir d;
  testsupport::write_file(d / "f", kA);
  uint8_t buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(platform::read_file(d / "f", buf, sizeof buf, &got), platform::kOk);
  EXPECT_EQ(got, 3u);
  EXPECT_NE(platform::read_file(d / "missing", buf, sizeof buf, &got), platform::kOk);
  EXPECT_EQ(got, 0u);
}

TEST(PlatformFault, FailsOnlyTheNthCallOfItsKind) {
  TempDir d;
  platform::reset_faults();
  platform::fault_arm(platform::FaultOp::kMakeDir, 2, platform::kErrAccessDenied);
  EXPECT_EQ(platform::make_dir(d / "one"), platform::kOk);
  EXPECT_EQ(platform::make_dir(d / "two"), platform::kErrAccessDenied);
  EXPECT_EQ(platform::make_dir(d / "three"), platform::kOk);
  EXPECT_FALSE(testsupport::dir_exists(d / "two"));
  platform::reset_faults();
}

TEST(PlatformProgramPath, IsAbsoluteAndExists) {
  std::string p;
  ASSERT_EQ(platform::get_program_path(&p), platform::kOk);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], '/');
  EXPECT_TRUE(testsupport::file_exists(p));
}

}  // namespace
