// The platform layer's promises that the rest of the program builds on: a
// move never replaces a file, a listing is sorted and holds only files and
// folders, and the fault switch fails exactly the call it was armed for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
  EXPECT_EQ(platform::move_file(d / "a", d / "b").code(), platform::kErrAlreadyExists);
  EXPECT_EQ(testsupport::read_file(d / "a"), kA);
  EXPECT_EQ(testsupport::read_file(d / "b"), kB);
}

TEST(PlatformMove, MovesIntoAnotherFolder) {
  TempDir d;
  testsupport::write_file(d / "a", kA);
  testsupport::make_dirs(d / "sub");
  ASSERT_EQ(platform::move_file(d / "a", d / "sub/a2").code(), platform::kOk);
  EXPECT_FALSE(testsupport::file_exists(d / "a"));
  EXPECT_EQ(testsupport::read_file(d / "sub/a2"), kA);
}

TEST(PlatformMove, MissingFolderIsAnErrorOfItsOwn) {
  TempDir d;
  testsupport::write_file(d / "a", kA);
  int rc = platform::move_file(d / "a", d / "nowhere/a").code();
  EXPECT_NE(rc, platform::kOk);
  EXPECT_NE(rc, platform::kErrAlreadyExists);
  EXPECT_NE(rc, platform::kErrAccessDenied);
  EXPECT_EQ(testsupport::read_file(d / "a"), kA);
}

TEST(PlatformMove, AcrossFileSystemsKeepsTheBytesAndNeverReplaces) {
  TempDir d;
  testsupport::OtherFsDir far(d.path());
  if (!far.ok()) GTEST_SKIP() << far.why_not();
  Bytes big = testsupport::make_image(300000, 0x12345678u, 7);
  testsupport::write_file(d / "img", big);
  std::string target = far.path() + platform::kSep + "moved";
  ASSERT_EQ(platform::move_file(d / "img", target).code(), platform::kOk);
  EXPECT_FALSE(testsupport::file_exists(d / "img"));
  EXPECT_EQ(testsupport::read_file(target), big);

  testsupport::write_file(d / "img2", kA);
  EXPECT_EQ(platform::move_file(d / "img2", target).code(), platform::kErrAlreadyExists);
  EXPECT_EQ(testsupport::read_file(d / "img2"), kA);
  EXPECT_EQ(testsupport::read_file(target), big);
}

// The copy is made under a temporary name and renamed; neither a done move
// nor one refused for a taken name leaves that temporary behind.
TEST(PlatformMove, AcrossFileSystemsLeavesNoTemporary) {
  testsupport::TempDir d;
  testsupport::OtherFsDir far(d.path());
  if (!far.ok()) GTEST_SKIP() << far.why_not();
  testsupport::write_file(d / "a", kA);
  testsupport::write_file(d / "b", kB);
  ASSERT_EQ(platform::move_file(d / "a", far.path() + "/x").code(), platform::kOk);
  EXPECT_EQ(platform::move_file(d / "b", far.path() + "/x").code(), platform::kErrAlreadyExists);
  EXPECT_EQ(testsupport::read_file(d / "b"), kB);
  const auto left = testsupport::snapshot_tree(far.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, "x");
  EXPECT_EQ(left.begin()->second, kA);
}

// Only names of the move's own pattern are taken for its leftovers.
TEST(PlatformMove, LeftoverTemporariesAreOnlyTheMovesOwn) {
  const std::string ell = "\xE2\x80\xA6";
  struct Case {
    std::string name;
    bool ours;
  } cases[] = {
      {".TrovMove0.part" + ell, true},       {".TrovMove417.part" + ell, true},
      {".TrovMove.part" + ell, false},       {".TrovMove1x.part" + ell, false},
      {".TrovMove1.part", false},            {"TrovMove1.part" + ell, false},
      {".trovmove1.part" + ell, false},      {".TrovMove1.part" + ell + ".rom", false},
      {"game.rom", false},                   {".TrovMove1.part" + ell + "x", false},
  };
  testsupport::TempDir d;
  for (const Case& c : cases) {
    EXPECT_EQ(platform::is_move_temporary(c.name), c.ours) << c.name;
    testsupport::write_file(d / c.name, kA);
  }
  testsupport::make_dirs(d / (".TrovMove9.part" + ell));  // a folder of that name is not ours either
  std::vector<std::string> removed;
  ASSERT_EQ(platform::remove_move_temporaries(d.path(), &removed).code(), platform::kOk);
  EXPECT_EQ(removed, (std::vector<std::string>{".TrovMove0.part" + ell, ".TrovMove417.part" + ell}));
  for (const Case& c : cases) EXPECT_EQ(testsupport::file_exists(d / c.name), !c.ours) << c.name;
  EXPECT_TRUE(testsupport::dir_exists(d / (".TrovMove9.part" + ell)));
}

// An append never writes through a link at its name nor opens a pipe, and
// knows the length it started from; a cut after a failed append takes the
// file back there, also past bytes still in the stream's buffer.
TEST(PlatformAppend, NeverThroughALinkAndCutBackToItsStart) {
  TempDir d;
  testsupport::write_file(d / "outside", kA);
  const bool links = testsupport::make_symlink(d / "outside", d / "link");
  uint64_t size = 99;
  platform::Status error;
  if (links) {
    EXPECT_EQ(platform::open_append_stream(d / "link", &size, &error), nullptr);
    EXPECT_NE(error.code(), platform::kOk);
    EXPECT_EQ(testsupport::read_file(d / "outside"), kA);
  }
  if (testsupport::make_fifo(d / "fifo")) {
    EXPECT_EQ(platform::open_append_stream(d / "fifo", &size, &error), nullptr) << "would block or write to a pipe";
  }
  EXPECT_EQ(size, 99u) << "untouched on failure";

  testsupport::write_file(d / "log", kA);
  std::FILE* f = platform::open_append_stream(d / "log", &size, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(size, kA.size());
  ASSERT_EQ(platform::write_stream(f, "more", 4).code(), platform::kOk);  // still buffered
  platform::Status cut = platform::Status::from_code(-1);
  EXPECT_EQ(platform::close_append_stream(f, size, true, &cut).code(), platform::kOk);
  EXPECT_EQ(cut.code(), platform::kOk);
  EXPECT_EQ(testsupport::read_file(d / "log"), kA);

  f = platform::open_append_stream(d / "new", &size, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(platform::write_stream(f, "x\n", 2).code(), platform::kOk);
  EXPECT_EQ(platform::close_append_stream(f, size, false, &cut).code(), platform::kOk);
  EXPECT_EQ(testsupport::read_text(d / "new"), "x\n");
}

TEST(PlatformRemoveLeftover, TakesFilesAndLinksButNeverAFolderOrATarget) {
  TempDir d;
  testsupport::write_file(d / "outside", kA);
  testsupport::write_file(d / "file", kB);
  testsupport::make_dirs(d / "folder");
  const bool links = testsupport::make_symlink(d / "outside", d / "link");
  bool removed = false;
  EXPECT_EQ(platform::remove_leftover(d / "file", &removed).code(), platform::kOk);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(testsupport::file_exists(d / "file"));
  EXPECT_EQ(platform::remove_leftover(d / "file", &removed).code(), platform::kOk) << "nothing there";
  EXPECT_FALSE(removed);
  EXPECT_NE(platform::remove_leftover(d / "folder", &removed).code(), platform::kOk);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(testsupport::dir_exists(d / "folder"));
  if (links) {
    EXPECT_EQ(platform::remove_leftover(d / "link", &removed).code(), platform::kOk);
    EXPECT_TRUE(removed);
    EXPECT_EQ(testsupport::read_file(d / "outside"), kA);
  }
}

TEST(PlatformMakeDir, ExistingFolderIsReported) {
  TempDir d;
  EXPECT_EQ(platform::make_dir(d / "x").code(), platform::kOk);
  EXPECT_EQ(platform::make_dir(d / "x").code(), platform::kErrAlreadyExists);
  EXPECT_NE(platform::make_dir(d / "no/parent").code(), platform::kOk);
}

std::vector<std::string> listed_names(const std::vector<platform::DirEntry>& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  return names;
}

std::vector<std::string> listed_names(const platform::FolderEntries& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(list.name(e));
  return names;
}

TEST(PlatformList, SortedFilesAndFoldersWithSizes) {
  TempDir d;
  testsupport::write_file(d / "b.rom", Bytes(10));
  testsupport::write_file(d / "A.rom", Bytes(3));
  testsupport::write_file(d / ".hidden", Bytes(1));
  testsupport::write_file(d / "\xc3\xa9t\xc3\xa9.rom", Bytes(2));  // after every ASCII name in byte order
  testsupport::make_dirs(d / "dir");

  std::vector<platform::DirEntry> list;
  ASSERT_EQ(platform::list_folder(d.path(), &list).code(), platform::kOk);
  EXPECT_EQ(listed_names(list),
            (std::vector<std::string>{".hidden", "A.rom", "b.rom", "dir", "\xc3\xa9t\xc3\xa9.rom"}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_TRUE(list[0].hidden);
  EXPECT_FALSE(list[1].hidden);
  EXPECT_EQ(list[1].size, 3u);
  EXPECT_EQ(list[2].size_low, 10u);
  EXPECT_TRUE(list[3].is_dir);
  EXPECT_EQ(list[3].size, 0u);
}

// Pipes are left out, a link to a file is the file, and a link to a folder
// is never reported, so a walk cannot loop.
TEST(PlatformList, PipesAndLinksToFoldersAreLeftOut) {
  TempDir d;
  testsupport::write_file(d / "b.rom", Bytes(10));
  if (!testsupport::make_fifo(d / "fifo.rom")) GTEST_SKIP() << "no FIFOs on this system";
  ASSERT_TRUE(testsupport::make_symlink(d.path(), d / "loop"));          // link to a folder
  ASSERT_TRUE(testsupport::make_symlink(d / "b.rom", d / "link.rom"));   // link to a file
  ASSERT_TRUE(testsupport::make_symlink(d / "gone", d / "dangling"));

  std::vector<platform::DirEntry> list;
  ASSERT_EQ(platform::list_folder(d.path(), &list).code(), platform::kOk);
  EXPECT_EQ(listed_names(list), (std::vector<std::string>{"b.rom", "link.rom"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].size_low, 10u);
}

// The walk's listing of an open folder: the same entries as list_folder,
// without sizes (the read finds the end), and reads that follow a link only
// where the listing said it was one.
TEST(PlatformOpenFolder, ListsLikeListFolderAndReadsByEntry) {
  TempDir d;
  testsupport::write_file(d / "b.rom", Bytes(10, 'b'));
  testsupport::write_file(d / ".hidden", Bytes(1));
  testsupport::make_dirs(d / "dir");
  // Windows (and Wine) has neither FIFOs nor links this test can make.
  const bool special = !testsupport::kWindows;
  if (special) {
    ASSERT_TRUE(testsupport::make_fifo(d / "fifo.rom"));
    ASSERT_TRUE(testsupport::make_symlink(d.path(), d / "loop"));
    ASSERT_TRUE(testsupport::make_symlink(d / "b.rom", d / "link.rom"));
    ASSERT_TRUE(testsupport::make_symlink(d / "gone", d / "dangling"));
  }

  platform::UniqueFolder f;
  ASSERT_EQ(platform::open_folder(d.path(), &f).code(), platform::kOk);
  platform::FolderEntries list;
  ASSERT_EQ(platform::list_open_folder(f, &list).code(), platform::kOk);
  std::vector<std::string> expected = {".hidden", "b.rom", "dir"};
  if (special) expected.push_back("link.rom");
  ASSERT_EQ(listed_names(list), expected);
  EXPECT_TRUE(list[0].hidden);
  EXPECT_FALSE(list[1].hidden);
  EXPECT_FALSE(list[1].is_dir);
  EXPECT_FALSE(list[1].link);
  EXPECT_TRUE(list[2].is_dir);

  uint8_t buf[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(platform::read_entry(f, list.name(1), list[1].link, buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(platform::read_entry(f, list.name(1), list[1].link, buf, 4, &got).code(), platform::kOk);
  EXPECT_EQ(got, 4u) << "a read stops at its cap";
  if (special) {
    EXPECT_TRUE(list[3].link);
    EXPECT_EQ(platform::read_entry(f, list.name(3), list[3].link, buf, sizeof buf, &got).code(), platform::kOk);
    EXPECT_EQ(got, 10u) << "a link the listing reported is followed";
    EXPECT_NE(platform::read_entry(f, list.name(3), false, buf, sizeof buf, &got).code(), platform::kOk)
        << "a file turned into a link since the listing was followed";
    (void)platform::read_entry(f, "fifo.rom", false, buf, sizeof buf, &got);  // must return, not wait for a writer
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(platform::file_opens_at(f, "fifo.rom"));
  }
  EXPECT_NE(platform::read_entry(f, "gone.rom", false, buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(got, 0u);

  EXPECT_TRUE(platform::file_opens_at(f, "b.rom"));
  EXPECT_FALSE(platform::file_opens_at(f, "dir"));
  EXPECT_FALSE(platform::file_opens_at(f, "gone.rom"));
  platform::UniqueFolder sub;
  ASSERT_EQ(platform::open_subfolder(f, "dir", &sub).code(), platform::kOk);
  testsupport::write_file(d / "dir/c.rom", Bytes(3, 'c'));
  EXPECT_TRUE(platform::file_opens_at(sub, "c.rom")) << "a sub-folder finds its own names";
  EXPECT_TRUE(platform::file_opens_at(f, std::string("dir") + platform::kSep + "c.rom"));
  sub.reset();
  if (special) {
    EXPECT_NE(platform::open_subfolder(f, "loop", &sub).code(), platform::kOk) << "a link to a folder was entered";
  }
  EXPECT_NE(platform::open_subfolder(f, "b.rom", &sub).code(), platform::kOk);
  EXPECT_NE(platform::open_subfolder(f, "none", &sub).code(), platform::kOk);
  f.reset();
}

// A listing's entries sort by the bytes of their names as unsigned values
// (a name in UTF-8 after every ASCII one, as list_folder sorts), a dropped
// entry leaves the others in their order, and a listing moved from is empty
// and can be filled again.
TEST(PlatformFolderEntries, SortsByBytesDropsInOrderAndMovesWhole) {
  const std::vector<std::string> names = {"b.rom", "\xc3\xa9t\xc3\xa9.rom", "A.rom", ".h", "a", "dir", "B"};
  platform::FolderEntries list;
  for (const std::string& n : names) ASSERT_TRUE(list.add(n.data(), n.size(), n == "dir", n[0] == '.', false));
  list.sort_by_name();
  EXPECT_EQ(listed_names(list),
            (std::vector<std::string>{".h", "A.rom", "B", "a", "b.rom", "dir", "\xc3\xa9t\xc3\xa9.rom"}));
  EXPECT_TRUE(list[0].hidden);
  EXPECT_TRUE(list[5].is_dir);
  list.drop_if([&](const platform::ListedEntry& e) { return list.name(e)[0] == 'b' || e.hidden; });
  EXPECT_EQ(listed_names(list), (std::vector<std::string>{"A.rom", "B", "a", "dir", "\xc3\xa9t\xc3\xa9.rom"}));
  platform::FolderEntries moved = std::move(list);
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved listing is empty by contract
  ASSERT_TRUE(list.add("x", 1, false, false, false));
  EXPECT_EQ(listed_names(list), (std::vector<std::string>{"x"}));
}

// The order of names that share their first bytes, end within or at a word
// of eight, or differ in a byte past 0x7F, is strcmp's, wherever the
// difference falls; thousands of names sort as strcmp sorts them.
TEST(PlatformFolderEntries, SortsLongAndSharedNamesAsStrcmpDoes) {
  std::vector<std::string> names = {"",          "a",         "abcdefg",   "abcdefgh",  "abcdefgh\x01",
                                    "abcdefghi", "abcdefgi",  "abcdefg\xff", "abcdefgh\xff", "abcdefghijklmnop",
                                    "abcdefghijklmnoq", "abcdefghijklmno", "\x7f", "\x80", "zz"};
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    std::string n = i % 2 ? "Game 00" : "game ";
    seed = seed * 1103515245u + 12345u;
    const size_t length = (seed >> 16) % 20;
    for (size_t j = 0; j < length; ++j) {
      seed = seed * 1103515245u + 12345u;
      n += static_cast<char>(1 + (seed >> 16) % 255);
    }
    names.push_back(n);
  }
  platform::FolderEntries list;
  for (const std::string& n : names) ASSERT_TRUE(list.add(n.data(), n.size(), false, false, false));
  list.sort_by_name();
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(listed_names(list), want);
}

// A filtered listing leaves out the files the filter refuses, and only
// those: folders stay whatever their name, links are judged as the files
// they are, and the order is that of the full listing.
TEST(PlatformOpenFolder, FilterDropsFilesNotFolders) {
  TempDir d;
  for (const char* name : {"a.rom", "b.txt", "c.rom", "z.txt"}) testsupport::write_file(d / name, Bytes(4));
  testsupport::make_dirs(d / "m.txt");
  const bool links = !testsupport::kWindows;
  if (links) {
    ASSERT_TRUE(testsupport::make_symlink(d / "a.rom", d / "k.rom"));
    ASSERT_TRUE(testsupport::make_symlink(d / "a.rom", d / "l.txt"));
    ASSERT_TRUE(testsupport::make_symlink(d / "m.txt", d / "n.rom")) << "a link to a folder is never listed";
  }
  platform::FileFilter roms;
  roms.keep = [](const char* name, const void* context) {
    return std::strstr(name, static_cast<const char*>(context)) != nullptr;
  };
  roms.context = ".rom";
  platform::UniqueFolder f;
  ASSERT_EQ(platform::open_folder(d.path(), &f).code(), platform::kOk);
  platform::FolderEntries list;
  ASSERT_EQ(platform::list_open_folder(f, &list, roms).code(), platform::kOk);
  std::vector<std::string> expected = {"a.rom", "c.rom", "m.txt"};
  if (links) expected = {"a.rom", "c.rom", "k.rom", "m.txt"};
  EXPECT_EQ(listed_names(list), expected);
  f.reset();
}

// An open folder is found by its own path, whatever folder is current, and
// entering it makes it current and counts as a change of folder.
TEST(PlatformOpenFolder, StaysTheSameFolderWhenTheCurrentOneChanges) {
  TempDir d;
  testsupport::HomeAndCwdGuard guard;
  testsupport::make_dirs(d / "one");
  testsupport::make_dirs(d / "two");
  testsupport::write_file(d / "one/a.rom", Bytes(5, 'a'));
  ASSERT_TRUE(testsupport::change_dir(d / "one"));
  platform::UniqueFolder f;
  ASSERT_EQ(platform::open_folder(".", &f).code(), platform::kOk);
  ASSERT_EQ(platform::set_current_dir(d / "two").code(), platform::kOk);
  platform::FolderEntries list;
  ASSERT_EQ(platform::list_open_folder(f, &list).code(), platform::kOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list.name(0), "a.rom");
  const uint64_t before = platform::current_dir_changes();
  ASSERT_EQ(platform::enter_folder(f).code(), platform::kOk);
  EXPECT_EQ(platform::current_dir_changes(), before + 1);
  EXPECT_TRUE(testsupport::file_exists("a.rom"));
  f.reset();
}

// Reading an image for its CRC leaves its access time alone, on files the
// reader owns; where the kernel refuses that (another's file), it still reads.
TEST(PlatformOpenFolder, ReadsLeaveTheAccessTimeAndStillReadOthersFiles) {
  if (testsupport::kWindows) GTEST_SKIP() << "no access times to keep on Windows";
  TempDir d;
  testsupport::write_file(d / "a.rom", kA);
  // Accessed before it was last changed: a relatime mount would write the
  // time at the next read.
  ASSERT_TRUE(testsupport::set_file_times(d / "a.rom", 1000000000, 1500000000));
  testsupport::set_mode(d.path(), 0755);
  platform::UniqueFolder f;
  ASSERT_EQ(platform::open_folder(d.path(), &f).code(), platform::kOk);
  platform::FolderEntries list;
  ASSERT_EQ(platform::list_open_folder(f, &list).code(), platform::kOk);
  ASSERT_EQ(list.size(), 1u);
  uint8_t buf[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(platform::read_entry(f, list.name(0), false, buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(testsupport::access_time(d / "a.rom"), 1000000000);
  {
    testsupport::AsOrdinaryUser user;  // where the test runs as root, the file is another's
    got = 0;
    EXPECT_EQ(platform::read_entry(f, list.name(0), false, buf, sizeof buf, &got).code(), platform::kOk);
    EXPECT_EQ(got, kA.size());
  }
  f.reset();
}

// A folder that can be listed but not searched is not opened, as it could not
// be made current either; one that can be searched but not listed neither.
TEST(PlatformOpenFolder, SubFolderNeedsBothRights) {
  if (testsupport::kWindows) GTEST_SKIP() << "no POSIX permissions on Windows";
  TempDir d;
  testsupport::make_dirs(d / "read-only");
  testsupport::make_dirs(d / "search-only");
  testsupport::set_mode(d / "read-only", 0444);
  testsupport::set_mode(d / "search-only", 0111);
  testsupport::set_mode(d.path(), 0755);
  platform::UniqueFolder f;
  platform::UniqueFolder sub;
  int read_only = 0;
  int search_only = 0;
  {
    testsupport::AsOrdinaryUser user;
    ASSERT_EQ(platform::open_folder(d.path(), &f).code(), platform::kOk);
    read_only = platform::open_subfolder(f, "read-only", &sub).code();
    search_only = platform::open_subfolder(f, "search-only", &sub).code();
    f.reset();
  }
  testsupport::set_mode(d / "read-only", 0755);
  testsupport::set_mode(d / "search-only", 0755);
  EXPECT_EQ(read_only, platform::kErrAccessDenied);
  EXPECT_EQ(search_only, platform::kErrAccessDenied);
}

TEST(PlatformList, MissingFolderFails) {
  TempDir d;
  std::vector<platform::DirEntry> list;
  EXPECT_NE(platform::list_folder(d / "none", &list).code(), platform::kOk);
  EXPECT_TRUE(list.empty());
}

TEST(PlatformReadFile, ReadsWholeFileAndRefusesMissingOnes) {
  TempDir d;
  testsupport::write_file(d / "f", kA);
  uint8_t buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(platform::read_file(d / "f", buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(got, 3u);
  EXPECT_NE(platform::read_file(d / "missing", buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(got, 0u);
}

TEST(PlatformReadFile, PositionedReadsShortOnlyAtTheEnd) {
  TempDir d;
  testsupport::write_file(d / "f", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  platform::UniqueReadFile f;
  ASSERT_EQ(platform::open_read_file(d / "f", &f).code(), platform::kOk);
  EXPECT_EQ(f->size, 10u);
  uint8_t buf[8] = {};
  uint32_t got = 0;
  // Out of order, as an archive's end is read before its members.
  ASSERT_EQ(platform::read_at(f, 6, buf, 8, &got).code(), platform::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "6789");
  ASSERT_EQ(platform::read_at(f, 1, buf, 3, &got).code(), platform::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "123");
  ASSERT_EQ(platform::read_at(f, 40, buf, 8, &got).code(), platform::kOk);
  EXPECT_EQ(got, 0u);
  f.reset();
  f.reset();  // again: harmless
  EXPECT_NE(platform::open_read_file(d / "missing", &f).code(), platform::kOk);
  testsupport::make_dirs(d / "sub");
  EXPECT_EQ(platform::open_read_file(d / "sub", &f).code(), platform::kErrAccessDenied);
}

// A holder moved on owns the handle alone: the one moved from is closed, so
// the handle is closed once, by the holder that has it. A failed open leaves
// the holder it was given as it was.
TEST(PlatformHandles, AMovedHolderOwnsTheHandleAlone) {
  TempDir d;
  testsupport::write_file(d / "f", {'a', 'b', 'c'});
  platform::UniqueReadFile first;
  ASSERT_EQ(platform::open_read_file(d / "f", &first).code(), platform::kOk);
  platform::UniqueReadFile second = std::move(first);
  EXPECT_EQ(first->handle, -1) << "both holders would close the handle";  // NOLINT(bugprone-use-after-move)
  uint8_t buf[4] = {};
  uint32_t got = 0;
  ASSERT_EQ(platform::read_at(second, 0, buf, sizeof buf, &got).code(), platform::kOk);
  EXPECT_EQ(got, 3u);
  platform::UniqueFolder folder;
  ASSERT_EQ(platform::open_folder(d.path(), &folder).code(), platform::kOk);
  EXPECT_NE(platform::open_subfolder(folder, "f", &folder).code(), platform::kOk);
  EXPECT_NE(folder->handle, -1) << "a failed open closed what its holder held";
}

TEST(PlatformFault, FailsOnlyTheNthCallOfItsKind) {
  TempDir d;
  platform::reset_faults();
  platform::fault_arm(platform::FaultOp::kMakeDir, 2, platform::kErrAccessDenied);
  EXPECT_EQ(platform::make_dir(d / "one").code(), platform::kOk);
  EXPECT_EQ(platform::make_dir(d / "two").code(), platform::kErrAccessDenied);
  EXPECT_EQ(platform::make_dir(d / "three").code(), platform::kOk);
  EXPECT_FALSE(testsupport::dir_exists(d / "two"));
  platform::reset_faults();
}

// The stop switch counts exactly the calls that change the disk: a test
// that stops a run at every count must meet every change and nothing else.
TEST(PlatformFault, MutationsAreTheCallsThatChangeTheDisk) {
  TempDir d;
  testsupport::write_file(d / "f", kA);
  testsupport::write_file(d / "g", kA);
  testsupport::write_file(d / "h", kB);
  testsupport::OtherFsDir far(d.path());
  struct Case {
    const char* label;
    std::function<void()> call;
    long mutations;
  } cases[] = {
      {"make a folder", [&] { (void)platform::make_dir(d / "m"); }, 1},
      {"open for reading", [&] { std::fclose(platform::open_file(d / "f", "rb")); }, 0},
      {"open for writing", [&] { std::fclose(platform::open_file(d / "w", "wb")); }, 1},
      {"open for appending", [&] { std::fclose(platform::open_file(d / "w", "ab")); }, 1},
      {"list, stat, read", [&] {
         std::vector<platform::DirEntry> l;
         platform::DirEntry e;
         uint8_t buf[4];
         uint32_t got;
         (void)platform::list_folder(d.path(), &l);
         (void)platform::stat_path(d / "f", &e);
         (void)platform::read_file(d / "f", buf, sizeof buf, &got);
       }, 0},
      {"move on one file system", [&] { (void)platform::move_file(d / "f", d / "f2"); }, 1},
      {"move onto a taken name", [&] { (void)platform::move_file(d / "g", d / "h"); }, 1},
      {"replace", [&] { (void)platform::replace_file(d / "w", d / "g"); }, 1},
      {"remove", [&] { (void)platform::remove_file(d / "g"); }, 1},
  };
  for (const Case& c : cases) {
    platform::reset_faults();
    c.call();
    EXPECT_EQ(platform::fault_mutations(), c.mutations) << c.label;
  }
  if (far.ok()) {
    // rename attempt, the claim's rename, create the temporary, one write,
    // fsync, final rename, removal of the claim
    platform::reset_faults();
    ASSERT_EQ(platform::move_file(d / "h", far.path() + platform::kSep + "h").code(), platform::kOk);
    EXPECT_EQ(platform::fault_mutations(), 7);
  }
  platform::reset_faults();
}

TEST(PlatformProgramPath, IsAbsoluteAndExists) {
  std::string p;
  ASSERT_EQ(platform::get_program_path(&p).code(), platform::kOk);
  ASSERT_FALSE(p.empty());
  if (testsupport::kWindows) {
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.substr(1, 2), ":\\") << p;
  } else {
    EXPECT_EQ(p[0], '/');
  }
  EXPECT_TRUE(testsupport::file_exists(p));
}

TEST(PlatformInstalledPath, OnlyBelowThePackageManagersFolders) {
  const struct {
    const char* exe;
    bool installed;
  } rows[] = {
      {"/usr/bin/TrovCoCo", true},
      {"/usr/local/bin/TrovCoCo", true},
      {"/opt/trovcoco/bin/TrovCoCo", true},
      {"/usrx/bin/TrovCoCo", false},  // a prefix of a folder name is not the folder
      {"/optical/TrovCoCo", false},
      {"/home/me/bin/TrovCoCo", false},
      {"/TrovCoCo", false},
  };
  for (const auto& r : rows) {
    // Windows has no such folders: every copy there follows the writability rule.
    EXPECT_EQ(platform::is_installed_path(r.exe), r.installed && !testsupport::kWindows) << r.exe;
  }
}

// A service or `env -i` runs without HOME: the home folder then comes from
// the password database, so the state and configuration folders are still
// the user's own and never the binary's.
TEST(PlatformHome, WithoutHomeTheUsersFoldersStillExist) {
  if (testsupport::kWindows) GTEST_SKIP() << "Windows takes %USERPROFILE%, not HOME";
  const char* was = std::getenv("HOME");
  const std::string saved = was ? was : "";
  testsupport::unset_env("HOME");
  testsupport::unset_env("XDG_STATE_HOME");
  testsupport::unset_env("XDG_CONFIG_HOME");
  std::string home, state;
  std::vector<std::string> config;
  const int home_rc = platform::get_home_dir(&home).code();
  const int state_rc = platform::get_user_state_dir(&state).code();
  platform::get_config_dirs(&config);
  if (was) testsupport::set_env("HOME", saved);
  ASSERT_EQ(home_rc, platform::kOk);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/') << home;
  ASSERT_EQ(state_rc, platform::kOk);
  EXPECT_EQ(state, home + "/.local/state");
  EXPECT_EQ(config, (std::vector<std::string>{home + "/.config", "/etc"}));
}

// A write that the disk refuses is seen: /dev/full takes every open and
// refuses every write with "no space", as a full disk does.
TEST(PlatformStreams, FullDeviceFailsAtTheCloseWithTheSystemsReason) {
  if (testsupport::kWindows) GTEST_SKIP() << "no /dev/full on Windows";
  TROV_REQUIRE(::access("/dev/full", W_OK) == 0, "no /dev/full here");
  platform::Status error = platform::Status::from_code(-1);
  std::FILE* f = platform::open_file("/dev/full", "w", &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(error.code(), platform::kOk);
  const char text[] = "a line that fits the buffer\n";
  EXPECT_EQ(platform::write_stream(f, text, sizeof text - 1).code(), platform::kOk) << "buffered, not yet refused";
  const int rc = platform::close_stream(f, false).code();
  EXPECT_EQ(rc, ENOSPC);
  EXPECT_EQ(platform::error_text(rc), "No space left on device");
}

TEST(PlatformStreams, OpenGivesTheReasonAndDurableCloseKeepsTheBytes) {
  TempDir d;
  platform::Status error;
  EXPECT_EQ(platform::open_file(d / "missing/x", "w", &error), nullptr);
  EXPECT_EQ(platform::error_text(error), "No such file or directory");
  EXPECT_EQ(platform::error_text(platform::kErrAccessDenied), "Permission denied");

  std::FILE* f = platform::open_file(d / "x", "wb", &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::write_stream(f, "abc", 3).code(), platform::kOk);
  EXPECT_EQ(platform::close_stream(f, true).code(), platform::kOk);
  EXPECT_EQ(testsupport::read_text(d / "x"), "abc");
  EXPECT_EQ(platform::sync_folder(d.path()).code(), platform::kOk);
  EXPECT_NE(platform::sync_folder(d / "missing").code(), platform::kOk);
}

// The write fault counts writes, closes and folder syncs alike, and a close
// that fails still closes.
TEST(PlatformStreams, WriteFaultFailsTheNthWriteCloseOrSync) {
  TempDir d;
  platform::reset_faults();
  platform::fault_arm(platform::FaultOp::kWrite, 2, testsupport::kDiskFull);
  std::FILE* f = platform::open_file(d / "x", "wb");
  ASSERT_NE(f, nullptr);
  const int before = testsupport::open_descriptor_count();
  EXPECT_EQ(platform::write_stream(f, "a", 1).code(), platform::kOk);
  EXPECT_EQ(platform::close_stream(f, false).code(), testsupport::kDiskFull);
  EXPECT_EQ(testsupport::open_descriptor_count(), before - 1);
  platform::fault_arm(platform::FaultOp::kWrite, 1, EIO);
  EXPECT_EQ(platform::sync_folder(d.path()).code(), EIO);
  platform::reset_faults();
}

// Folders opened beneath another: every level a folder of its own, never a
// link and never "..", by the kernel's own resolution and by the walk that
// stands in for it where the kernel has none.
TEST(PlatformBeneath, RefusesLinksAndClimbs) {
  TempDir d;
  TempDir elsewhere;
  testsupport::make_dirs(d / "sub/deeper");
  testsupport::write_file(d / "file", kA);
  const bool links = testsupport::make_symlink(d / "sub", d / "link") &&
                     testsupport::make_symlink(elsewhere.path(), d / "sub/out");
  const struct {
    const char* rel;
    int want;  // -1: any failure
    bool needs_links;
  } cases[] = {
      {"", platform::kOk, false},           {"sub", platform::kOk, false},
      {"sub/deeper", platform::kOk, false}, {"link", platform::kErrLink, true},
      {"sub/out", platform::kErrLink, true}, {"link/deeper", platform::kErrLink, true},
      {"..", platform::kErrOutside, false}, {"sub/../sub", platform::kErrOutside, false},
      {"sub//deeper", platform::kErrOutside, false}, {"file", -1, false},
  };
  for (bool walk : {false, true}) {
    if (walk) testsupport::set_env("TROVCOCO_NO_OPENAT2", "1");
    for (const auto& c : cases) {
      if (c.needs_links && !links) continue;
      platform::UniqueBeneathFolder f;
      const int rc = platform::open_beneath(d.path(), testsupport::native(c.rel), &f).code();
      if (c.want < 0) {
        EXPECT_NE(rc, platform::kOk) << c.rel;
      } else {
        EXPECT_EQ(rc, c.want) << c.rel << (walk ? " (walk)" : "");
      }
      f.reset();
    }
  }
  testsupport::unset_env("TROVCOCO_NO_OPENAT2");
}

TEST(PlatformBeneath, ChangesGoThroughTheOpenFolderOnly) {
  TempDir d;
  TempDir elsewhere;
  testsupport::make_dirs(d / "sub");
  testsupport::make_dirs(d / "gone");
  testsupport::write_file(d / "a", kA);
  testsupport::write_file(d / "sub/b", kB);
  platform::UniqueBeneathFolder top;
  platform::UniqueBeneathFolder sub;
  ASSERT_EQ(platform::open_beneath(d.path(), "", &top).code(), platform::kOk);
  ASSERT_EQ(platform::open_beneath(d.path(), "sub", &sub).code(), platform::kOk);
  EXPECT_EQ(platform::move_beneath(top, "a", sub, "b").code(), platform::kErrAlreadyExists);
  platform::NameFacts facts;
  ASSERT_EQ(platform::name_facts(sub, "b", &facts).code(), platform::kOk);
  EXPECT_TRUE(facts.exists && facts.is_file && !facts.is_link);
  EXPECT_EQ(facts.size, kB.size());
  EXPECT_EQ(platform::move_beneath(top, "a", sub, "a").code(), platform::kOk);
  EXPECT_EQ(testsupport::read_file(d / "sub/a"), kA);
  EXPECT_EQ(platform::remove_file_beneath(sub, "a").code(), platform::kOk);
  EXPECT_FALSE(testsupport::file_exists(d / "sub/a"));
  EXPECT_EQ(platform::remove_dir_beneath(top, "gone").code(), platform::kOk);
  EXPECT_FALSE(testsupport::dir_exists(d / "gone"));
  std::FILE* f = platform::open_file_beneath(sub, "b");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  if (testsupport::make_symlink(d / "sub/b", d / "link.rom")) {
    ASSERT_EQ(platform::name_facts(top, "link.rom", &facts).code(), platform::kOk);
    EXPECT_TRUE(facts.is_link && !facts.is_file);
    EXPECT_EQ(platform::open_file_beneath(top, "link.rom"), nullptr);
  }
  // The folder's name taken over meanwhile by a link elsewhere: a change
  // lands in the folder opened, or (where the system works by path and the
  // open folder could still be renamed, as under Wine) fails; never there.
  testsupport::write_file(d / "a", kA);
  const bool renamed = std::rename((d / "sub").c_str(), (d / "sub2").c_str()) == 0;
  if (renamed) (void)testsupport::make_symlink(elsewhere.path(), d / "sub");
  const int rc = platform::move_beneath(top, "a", sub, "a").code();
  if (!testsupport::kWindows) {
    EXPECT_EQ(rc, platform::kOk);
    EXPECT_EQ(testsupport::read_file(d / (renamed ? "sub2/a" : "sub/a")), kA);
  } else if (rc == platform::kOk) {
    EXPECT_EQ(testsupport::read_file(d / "sub/a"), kA);
  }
  EXPECT_TRUE(testsupport::snapshot_tree(elsewhere.path()).empty());
  sub.reset();
  top.reset();
}

// The one step through a link, for links a caller knows, and the identity
// that tells it the link still leads where it did.
TEST(PlatformBeneath, LinkStepLeadsToItsFolder) {
  TempDir d;
  testsupport::make_dirs(d / "real");
  if (!testsupport::make_symlink(d / "real", d / "link")) GTEST_SKIP() << "no links here";
  platform::UniqueBeneathFolder top;
  platform::UniqueBeneathFolder through;
  ASSERT_EQ(platform::open_beneath(d.path(), "", &top).code(), platform::kOk);
  EXPECT_EQ(platform::open_link_beneath(top, "real", &through).code(), platform::kErrLink);
  ASSERT_EQ(platform::open_link_beneath(top, "link", &through).code(), platform::kOk);
  platform::FileIdentity got;
  platform::FileIdentity want;
  ASSERT_EQ(platform::folder_identity(through, &got).code(), platform::kOk);
  ASSERT_EQ(platform::file_identity(d / "real", &want).code(), platform::kOk);
  EXPECT_TRUE(got.volume == want.volume && got.index == want.index);
  platform::FileIdentity target;
  EXPECT_TRUE(platform::is_folder_link(d / "link", &target));
  EXPECT_FALSE(platform::is_folder_link(d / "real", &target));
  through.reset();
  top.reset();
}

// One holder at a time, while the file's bytes stay free to read and to
// append to through other handles.
TEST(PlatformLock, OneHolderAndTheBytesStayFree) {
  TempDir d;
  const std::string path = d / "journal";
  testsupport::write_file(path, kA);
  platform::UniqueFileLock first;
  platform::UniqueFileLock second;
  ASSERT_EQ(platform::lock_file(path, &first).code(), platform::kOk);
  EXPECT_EQ(platform::lock_file(path, &second).code(), platform::kErrLocked);
  platform::UniqueAppendFile out;
  ASSERT_EQ(platform::open_append(path, &out).code(), platform::kOk);
  EXPECT_EQ(platform::append_bytes(out, kB.data(), kB.size()).code(), platform::kOk);
  out.reset();
  EXPECT_EQ(testsupport::read_file(path), (Bytes{'a', 'a', 'a', 'b', 'b'}));
  first.reset();
  EXPECT_EQ(platform::lock_file(path, &second).code(), platform::kOk);
  second.reset();
  EXPECT_NE(platform::lock_file(d / "missing", &second).code(), platform::kOk);
}

// The walk's readers wait awake only where the count says cores are free:
// a count that is never read would leave them spinning on a busy machine.
// Linux counts the caller itself among the runnable threads; Windows gives
// no count.
TEST(PlatformCores, RunnableThreadsCountTheCaller) {
  EXPECT_GE(platform::usable_cores(), 1u);
  if (testsupport::kWindows) {
    EXPECT_EQ(platform::runnable_threads(), 0u);
  } else {
    EXPECT_GE(platform::runnable_threads(), 1u);
  }
}

}  // namespace
