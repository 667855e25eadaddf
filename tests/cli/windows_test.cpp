// What only Windows has, through the real binary: drive letters and
// backslashes in paths and configured folders, names that differ only by
// letter case (one file on Windows), the read-only attribute, a file that
// another process holds open, and command-line words outside the ANSI code
// page. Built for Windows only; the suite runs it under Wine.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::native;
using testsupport::Sandbox;

const int kAndrone = testsupport::known_row("Androne (1983) (26-3096) [!]");

Bytes win_image(int row, uint32_t seed) { return testsupport::make_image(8192, testsupport::known_crc(row), seed); }

std::string win_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<Bytes, int> win_contents(const std::string& root) {
  std::map<Bytes, int> m;
  for (const auto& [rel, bytes] : testsupport::snapshot_tree(root)) {
    if (!testsupport::is_run_output(rel)) ++m[bytes];
  }
  return m;
}

// The program and start folders are full paths with a drive letter; the
// messages show them, and configured folders, with backslashes.
TEST(Windows, DriveLetterPathsAndBackslashFolders) {
  Sandbox sb;
  ASSERT_GE(sb.prog_dir().size(), 3u);
  ASSERT_EQ(sb.prog_dir().substr(1, 2), ":\\") << "the sandbox should sit on a drive";
  auto first = sb.run({"list"});
  EXPECT_TRUE(testsupport::has(first.out, "Cannot open " + sb.prog("TrovInfo.cfg") + ", Using Default Settings\n"))
      << first.out;

  // Either separator in the configuration makes the same folders.
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\n(26-3096):Games\\Action\n(26-3046):Games/Other\n");
  const int downland = testsupport::known_row("Downland (1983) (26-3046) [!]");
  ASSERT_GE(downland, 0);
  testsupport::write_file(sb.work("a.rom"), win_image(kAndrone, 1));
  testsupport::write_file(sb.work("d.rom"), win_image(downland, 1));
  auto r = sb.run({"rename", "dirs"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(testsupport::has(r.out, "Creating Games\\Action\\")) << r.out;
  EXPECT_TRUE(testsupport::has(r.out, "Creating Games\\Other\\")) << r.out;
  EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen\\Games\\Action\\" + testsupport::known_name(kAndrone) + ".rom")),
            win_image(kAndrone, 1));
  EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen\\Games\\Other\\" + testsupport::known_name(downland) + ".rom")),
            win_image(downland, 1));
}

// A target taken under another letter case is taken: the copy goes to the
// duplicates folder and the file already there keeps its name and bytes.
TEST(Windows, TargetTakenInAnotherCaseSendsTheCopyToTheDuplicates) {
  Sandbox sb;
  const std::string name = testsupport::known_name(kAndrone);
  testsupport::make_dirs(sb.work("CoCoRen"));
  testsupport::write_file(sb.work("CoCoRen/" + win_lower(name) + ".ROM"), win_image(kAndrone, 1));
  testsupport::write_file(sb.work("ANDRONE.ROM"), win_image(kAndrone, 2));
  const auto before = win_contents(sb.work_dir());
  auto r = sb.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(testsupport::has(r.out, "File CoCoRen\\" + name + ".rom already exists (Original: ANDRONE.ROM)\n"))
      << r.out;
  EXPECT_EQ(win_contents(sb.work_dir()), before) << "nothing replaced, nothing lost";
  EXPECT_EQ(testsupport::read_file(sb.work("CoCoDupes/" + name + ".rom")), win_image(kAndrone, 2));
  std::vector<std::string> in_ren;
  for (const auto& [rel, bytes] : testsupport::snapshot_tree(sb.work("CoCoRen"))) in_ren.push_back(rel);
  EXPECT_EQ(in_ren, std::vector<std::string>{win_lower(name) + ".ROM"}) << "the old name keeps its case";
}

// The read-only attribute stops writes, not renames: a read-only image is
// renamed whole and keeps the attribute; a read-only file on the target name
// is a taken name like any other.
TEST(Windows, ReadOnlyFilesAreMovedAndNeverReplaced) {
  Sandbox sb;
  const std::string name = testsupport::known_name(kAndrone);
  testsupport::write_file(sb.work("mine.rom"), win_image(kAndrone, 1));
  ASSERT_TRUE(testsupport::set_read_only(sb.work("mine.rom"), true));
  auto r = sb.run({"rename"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string renamed = sb.work("CoCoRen/" + name + ".rom");
  EXPECT_EQ(testsupport::read_file(renamed), win_image(kAndrone, 1));
  EXPECT_TRUE(testsupport::is_read_only(renamed));

  testsupport::write_file(sb.work("again.rom"), win_image(kAndrone, 2));
  auto again = sb.run({"rename"});
  EXPECT_TRUE(testsupport::has(again.out, "File CoCoRen\\" + name + ".rom already exists (Original: again.rom)\n"))
      << again.out;
  EXPECT_EQ(testsupport::read_file(renamed), win_image(kAndrone, 1));
  EXPECT_EQ(testsupport::read_file(sb.work("CoCoDupes/" + name + ".rom")), win_image(kAndrone, 2));
}

// A file another process holds open without letting it be moved cannot be
// renamed: it stays where it is, whole, with the messages of a name that
// cannot be had, and the rest of the run goes on.
TEST(Windows, FileHeldOpenByAnotherProcessStays) {
  Sandbox sb;
  const int downland = testsupport::known_row("Downland (1983) (26-3046) [!]");
  testsupport::write_file(sb.work("held.rom"), win_image(kAndrone, 1));
  testsupport::write_file(sb.work("free.rom"), win_image(downland, 1));
  const auto before = win_contents(sb.work_dir());
  testsupport::RunResult r;
  {
    testsupport::HeldOpen hold(sb.work("held.rom"));
    ASSERT_TRUE(hold.ok());
    r = sb.run({"rename"});
  }
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(testsupport::read_file(sb.work("held.rom")), win_image(kAndrone, 1));
  // A sharing violation reads as access denied, which the engine takes for a
  // taken name: it tries the duplicates folder, where every name fails too.
  EXPECT_TRUE(testsupport::has(r.out, "File CoCoRen\\" + testsupport::known_name(kAndrone) +
                                          ".rom already exists (Original: held.rom)\nOut of temp filenames!\n"))
      << r.out;
  EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen/" + testsupport::known_name(downland) + ".rom")),
            win_image(downland, 1));
  EXPECT_EQ(win_contents(sb.work_dir()), before);
}

// Command-line words arrive whole whatever the code page: a section name in
// Greek and Japanese selects its section.
TEST(Windows, CommandLineWordsOutsideTheAnsiCodePage) {
  Sandbox sb;
  const std::string section = "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1 \xe6\x97\xa5\xe6\x9c\xac";
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.rom\n[" + section + "]\nEXT=.bin\n");
  auto r = sb.run({"scan", "config", section});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(testsupport::has(r.out, "Scanning .\\*.bin\n")) << r.out;
}

}  // namespace
