// Names and paths a collection can hold: format characters, quotes,
// backslashes (an ordinary character on POSIX disks), blanks at the ends,
// non-ASCII (outside every ANSI code page too) and invalid UTF-8 bytes,
// 255-byte names, deep trees and paths past PATH_MAX (past 260 characters on
// Windows). Every run ends with status 0, reads each file as itself and
// loses nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::RunResult;
using testsupport::Sandbox;

std::vector<Bytes> hostile_contents(const std::string& root) {
  std::vector<Bytes> all;
  for (auto& [rel, bytes] : testsupport::snapshot_tree(root)) {
    if (rel.rfind("CoCo", 0) == 0 && rel.find('/') == std::string::npos &&
        rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".txt") == 0) {
      continue;  // the program's own reports
    }
    all.push_back(bytes);
  }
  std::sort(all.begin(), all.end());
  return all;
}

struct HostileName {
  std::string name;
  const char* label;
  bool posix_only;  // a name Windows cannot give a file
};

const std::vector<HostileName> kAllHostileNames = {
    {"100%s%n%x.rom", "printf directives", false},
    {"quote\"and'apos.rom", "quotes", true},
    {"apos'and`tick.rom", "apostrophes", false},
    {"back\\slash.rom", "backslash", true},
    {"  spaces at ends  .rom", "blanks at the ends", false},
    {"caf\xc3\xa9 \xe2\x98\x85.rom", "UTF-8", false},
    {"\xd0\x9a\xd0\xb8\xd1\x80 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae.rom",
     "Cyrillic, CJK and a character past 16 bits: outside every ANSI code page", false},
    {"bad\xff\xfe utf8.rom", "invalid UTF-8", true},
    {std::string(251, 'n') + ".rom", "255-byte name", false},
};

std::vector<HostileName> hostile_names() {
  std::vector<HostileName> out;
  for (const HostileName& n : kAllHostileNames) {
    if (!n.posix_only || !testsupport::kWindows) out.push_back(n);
  }
  return out;
}

TEST(HostileNames, EachFileIsReadAsItselfInScanAndRenamedWhole) {
  Sandbox sb;
  const std::vector<HostileName> kHostileNames = hostile_names();
  for (size_t i = 0; i < kHostileNames.size(); ++i) {
    testsupport::write_file(sb.work(kHostileNames[i].name),
                            testsupport::make_image(2048, testsupport::known_crc(static_cast<int>(i)), 1));
  }
  // A file whose name differs only by the backslash must not be confused with it.
  if (!testsupport::kWindows) testsupport::write_file(sb.work("back"), testsupport::make_image(2048, 0x0badf00du, 2));
  const auto before = hostile_contents(sb.work_dir());

  auto scan = sb.run({"scan"});
  EXPECT_EQ(scan.exit_code, 0);
  std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  for (size_t i = 0; i < kHostileNames.size(); ++i) {
    const std::string& n = kHostileNames[i].name;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", testsupport::known_crc(static_cast<int>(i)));
    std::string line = std::string("\"") + crc + " " + n.substr(0, n.size() - 4) + "\",\n";
    EXPECT_NE(listing.find(line), std::string::npos) << kHostileNames[i].label;
  }

  auto ren = sb.run({"rename"});
  EXPECT_EQ(ren.exit_code, 0);
  EXPECT_EQ(hostile_contents(sb.work_dir()), before);
  for (size_t i = 0; i < kHostileNames.size(); ++i) {
    EXPECT_FALSE(testsupport::file_exists(sb.work(kHostileNames[i].name))) << kHostileNames[i].label;
    EXPECT_TRUE(testsupport::file_exists(
        sb.work("CoCoRen/" + testsupport::known_name(static_cast<int>(i)) + ".rom")))
        << kHostileNames[i].label;
  }
  if (!testsupport::kWindows) {
    EXPECT_TRUE(testsupport::file_exists(sb.work("back")));
  }
}

TEST(HostileNames, FolderNamesAreDataInMessages) {
  Sandbox sb;
  // A backslash is a separator on Windows.
  const std::string folder = testsupport::kWindows ? "50%s%d%x" : "50%s%d\\x";
  testsupport::make_dirs(sb.work(folder));
  testsupport::write_file(sb.work(folder + "/a.rom"), testsupport::make_image(2048, testsupport::known_crc(3)));
  auto r = sb.run({"scand"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(std::string("Scanning .") + platform::kSep + folder + platform::kSep + "*.rom.ccc\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(testsupport::read_text(sb.work("CoCoScan.txt")).find(" a\",\n"), std::string::npos);
}

TEST(HostileNames, DeepTreesAndPathsPastPathMax) {
  struct Row {
    std::string level;
    int levels;
    const char* label;
  };
  const std::vector<Row> rows = {
      {"d", 120, "more than 100 levels"},
      // Wine keeps a Windows path within the 4,096 bytes of its Linux one,
      // so there the long path stops short of that (Windows itself takes
      // 32,767 characters).
      {std::string(200, 'L'), testsupport::kWindows ? 17 : 25, "a path of over 3,400 bytes (5,000 on Linux)"},
  };
  for (const Row& row : rows) {
    Sandbox sb;
    ASSERT_TRUE(testsupport::make_deep_tree(sb.work_dir(), row.level, row.levels, "deep.rom",
                                            testsupport::make_image(2048, testsupport::known_crc(7))))
        << row.label;
    auto r = sb.run({"scand"});
    EXPECT_EQ(r.exit_code, 0) << row.label;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", testsupport::known_crc(7));
    EXPECT_NE(testsupport::read_text(sb.work("CoCoScan.txt")).find(std::string("\"") + crc + " deep\",\n"),
              std::string::npos)
        << row.label;
    auto l = sb.run({"listd"});
    EXPECT_EQ(l.exit_code, 0) << row.label;
    EXPECT_NE(l.out.find("You have 1 of 72"), std::string::npos) << row.label;
  }
}

// Bytes that drive a terminal (escape sequences, carriage returns, line
// ends, DEL) in file and folder names never reach the console raw: it shows
// them as \xNN, and so does the message log, its transcript. The listing and
// the changes log keep the names' bytes exactly.
TEST(HostileNames, ControlBytesInNamesAreShownEscaped) {
  if (testsupport::kWindows) GTEST_SKIP() << "Windows names cannot hold control bytes";
  Sandbox sb;
  const std::string esc = "esc\x1b[31mred";
  testsupport::write_file(sb.work(esc + ".rom"), testsupport::make_image(2048, testsupport::known_crc(4)));
  testsupport::write_file(sb.work("line\nbreak.rom"), Bytes(3000, 1));
  testsupport::write_file(sb.work("cr\rdel\x7f.rom"), Bytes(100, 1));
  const std::string dir = "dir\x1b]0;title\x07";
  testsupport::make_dirs(sb.work(dir));
  testsupport::write_file(sb.work(dir + "/in\x01.rom"), testsupport::make_image(2048, 0x0badf00du));
  auto console_is_clean = [](const std::string& out) {
    for (unsigned char c : out) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    }
    return true;
  };

  auto scan = sb.run({"scand", "logmsgs"});
  EXPECT_TRUE(console_is_clean(scan.out)) << scan.out;
  EXPECT_TRUE(testsupport::has(scan.out, "Scanning ./dir\\x1b]0;title\\x07/*.rom.ccc\n")) << scan.out;
  EXPECT_TRUE(testsupport::has(scan.out, "NOT in Radio Shack Color Computer Format --> line\\x0abreak.rom\n"));
  EXPECT_TRUE(testsupport::has(scan.out, "Unrecognized image size in cr\\x0ddel\\x7f.rom\n"));
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMsgs.txt")), scan.out);
  const std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  EXPECT_TRUE(testsupport::has(listing, " " + esc + "\",\n"));
  EXPECT_TRUE(testsupport::has(listing, "0badf00d in\x01\",\n"));

  std::remove(sb.work("CoCoMsgs.txt").c_str());
  auto ren = sb.run({"rename", "changes", "logmsgs"});
  EXPECT_TRUE(console_is_clean(ren.out)) << ren.out;
  EXPECT_TRUE(testsupport::has(ren.out, "Old: \"esc\\x1b[31mred\"\n")) << ren.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMsgs.txt")), ren.out);
  EXPECT_TRUE(testsupport::has(testsupport::read_text(sb.work("CoCoLog.txt")), "Old: \"" + esc + "\"\n"));
  EXPECT_TRUE(testsupport::file_exists(sb.work("CoCoRen/" + testsupport::known_name(4) + ".rom")));
}

// Past C0: raw C1 bytes, C1 and bidirectional controls written as UTF-8,
// and bytes that are not UTF-8 reach the console and the message log as
// \xNN; printable non-ASCII stays as it is; the listing and the changes log
// keep every name's bytes.
TEST(HostileNames, TerminalControlsPastAsciiAreShownEscaped) {
  struct Row {
    std::string name;  // without ".rom"
    std::string shown;
    bool posix_only;   // not UTF-8, so no Windows name
  };
  const std::vector<Row> rows = {
      {"csi\x9b" "2J", "csi\\x9b2J", true},
      {"bad\xff\xc3", "bad\\xff\\xc3", true},
      {"c1\xc2\x9b" "2J", "c1\\xc2\\x9b2J", false},
      {"rlo\xe2\x80\xaemor", "rlo\\xe2\\x80\\xaemor", false},
      {"iso\xe2\x81\xa6x", "iso\\xe2\\x81\\xa6x", false},
      {"caf\xc3\xa9 \xe2\x98\x85", "caf\xc3\xa9 \xe2\x98\x85", false},
  };
  Sandbox sb;
  std::vector<Row> used;
  for (const Row& r : rows) {
    if (r.posix_only && testsupport::kWindows) continue;
    const int row = static_cast<int>(used.size());
    testsupport::write_file(sb.work(r.name + ".rom"), testsupport::make_image(2048, testsupport::known_crc(row)));
    testsupport::write_file(sb.work(r.name + ".ccc"), Bytes(100, 1));
    used.push_back(r);
  }
  const std::vector<std::string> raw_controls = {"\x9b", "\xff", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"};
  auto check_console = [&](const RunResult& r, const char* run) {
    for (const std::string& bytes : raw_controls) {
      EXPECT_FALSE(testsupport::has(r.out, bytes)) << run << " shows a control raw:\n" << r.out;
    }
    EXPECT_EQ(testsupport::read_text(sb.work("CoCoMsgs.txt")), r.out) << run;
  };

  auto scan = sb.run({"scan", "logmsgs"});
  check_console(scan, "scan");
  const std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  for (size_t i = 0; i < used.size(); ++i) {
    EXPECT_TRUE(testsupport::has(scan.out, "Unrecognized image size in " + used[i].shown + ".ccc\n"))
        << used[i].shown << "\n" << scan.out;
    const std::string line = testsupport::hex8(testsupport::known_crc(static_cast<int>(i))) + " " + used[i].name;
    EXPECT_TRUE(testsupport::has(listing, line + "\",\n")) << used[i].shown;
  }

  std::remove(sb.work("CoCoMsgs.txt").c_str());
  auto ren = sb.run({"rename", "changes", "logmsgs"});
  check_console(ren, "rename");
  const std::string changes = testsupport::read_text(sb.work("CoCoLog.txt"));
  for (const Row& r : used) {
    EXPECT_TRUE(testsupport::has(ren.out, "Old: \"" + r.shown + "\"\n")) << r.shown << "\n" << ren.out;
    EXPECT_TRUE(testsupport::has(changes, "Old: \"" + r.name + "\"\n")) << r.shown;
  }
}

}  // namespace
