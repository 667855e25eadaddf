// The info configuration file and the audit reports through the real
// binary, with TrovInfo.cfg written beside the sandbox's own copy of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::count_of;
using testsupport::Sandbox;

const std::string kStats = "\nStats: 72 entries, 57 redumps, 1 hacks/trainers, 2 bad/overdumps\n";

// What the audits printed: everything after the statistics line.
std::string after_stats(const testsupport::RunResult& r) {
  size_t at = r.out.find(kStats);
  return at == std::string::npos ? "<no stats line>\n" + r.out : r.out.substr(at + kStats.size());
}

// Without a file the reader says so at start, and audit2 tries once more.
TEST(CliConfig, Audit2WithoutAFileTriesAgain) {
  Sandbox sb;
  const std::string cannot =
      "Cannot open " + sb.prog("TrovInfo.cfg") + ", Using Default Settings\n";
  testsupport::RunResult r = sb.run({"audit2"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.compare(0, cannot.size(), cannot), 0) << r.out;
  EXPECT_EQ(count_of(r.out, cannot), 2u) << r.out;
  EXPECT_EQ(after_stats(r), "Unmatched listings in TrovInfo.cfg\n" + cannot +
                                "TrovInfo.cfg not found or no entries for [CoCo]\n");
}

TEST(CliConfig, AuditsOverAConfiguration) {
  const std::string matches = "\n Matches  Pattern\n\n";
  const struct {
    const char* label;
    std::string cfg;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"catch-all leaves no unmatched listing", "[CoCo]\n(Spinnaker):Spin\n*:All\n",
       {"audit2"}, "Unmatched listings in TrovInfo.cfg\n[None found]\n"},
      {"one pattern counted, the rest unmatched (CR LF file)", "[CoCo]\r\n(Spinnaker):Spin\r\n",
       {"audit5"}, matches + "    4     (Spinnaker)\n\n68 Unmatched Entries (use audit2 to list)\n"},
      {"section chosen by the option", "[CoCo]\n*:All\n[Dragon]\n(Spinnaker):S\n",
       {"audit5", "config", "Dragon"},
       matches + "    4     (Spinnaker)\n\n68 Unmatched Entries (use audit2 to list)\n"},
      {"rows after an empty pattern listed with 0", "[CoCo]\n(Spinnaker):S\n:Root\n*:All\n",
       {"audit5", "audit2"},
       "Unmatched listings in TrovInfo.cfg\n" +
           [] {
             std::string s;
             for (int row = 0; row < 72; ++row) {
               std::string n = testsupport::known_name(row);
               if (n.find("(Spinnaker)") == std::string::npos) s += n + "\n";
             }
             return s;
           }() +
           "\n" + matches + "    4     (Spinnaker)\n    0     *\n\n68 Unmatched Entries (use audit2 to list)\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    testsupport::write_text(sb.prog("TrovInfo.cfg"), c.cfg);
    testsupport::RunResult r = sb.run(c.args);
    EXPECT_EQ(after_stats(r), c.expected) << c.label;
  }
}

// Audit1 and audit4 given together: the Joliet report first, then every
// bracket group of the table on a line of its own.
TEST(CliConfig, JolietThenBrackets) {
  Sandbox sb;
  testsupport::RunResult r = sb.run({"audit4", "audit1"});
  const std::string out = after_stats(r);
  const std::string head = "Joliet CD filename length errors:\nNo errors found\n[!]\n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  EXPECT_EQ(out.find("unmatched"), std::string::npos) << out;
}

// Under quiet the groups never reach the console or the message log.
TEST(CliConfig, QuietAudit3KeepsGroupsOutOfTheLog) {
  Sandbox sb;
  testsupport::RunResult loud = sb.run({"audit3"});
  EXPECT_NE(after_stats(loud).find("(1983)\n(26-3096)\n"), std::string::npos) << loud.out;
  testsupport::RunResult r = sb.run({"audit3", "quiet", "logmsgs"});
  EXPECT_EQ(r.out.find("(1983)"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_text(sb.work("CoCoMsgs.txt")).find("(1983)"), std::string::npos);
}

// The reader's messages reach the console as written, and the extension
// line sets what the walk looks for.
TEST(CliConfig, ReaderMessagesAndExtensionLine) {
  Sandbox sb;
  testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nEXT=bin\n100%s%n\nx:G;toolong\n");
  testsupport::RunResult r = sb.run({"list"});
  const std::string head =
      "Cannot interpret \"100%s%n\n\"\nExtensions in .cfg file must be < 6 chars\n";
  EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  EXPECT_NE(r.out.find(testsupport::native("Scanning ./*.bin\n")), std::string::npos) << r.out;
}

// The example configuration that is installed with the program: every line
// is taken without a complaint, and every pattern catches what its comment
// says (audit5 counts them).
TEST(CliConfig, TheShippedExampleReadsCleanly) {
  Sandbox sb;
  const std::string example = testsupport::fixtures_dir() + "/../../doc/TrovInfo.cfg.example";
  ASSERT_TRUE(testsupport::file_exists(example)) << example;
  testsupport::write_file(sb.prog("TrovInfo.cfg"), testsupport::read_file(example));
  testsupport::RunResult r = sb.run({"audit5"});
  EXPECT_EQ(after_stats(r),
            "\n Matches  Pattern\n\n"
            "    1     [h\n    1     [b\n    4     (Spinnaker)\n    6     (Radio Shack)\n"
            "   50     (198*[!]\n    5     *ABC\n    3     *stw\n    2     *\n");
  EXPECT_EQ(r.out.find("Cannot"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("must be"), std::string::npos) << r.out;
  testsupport::RunResult scan = sb.run({"scan"});
  EXPECT_NE(scan.out.find(testsupport::native("Scanning ./*.rom.ccc.bin\n")), std::string::npos) << scan.out;
}

// Where TrovInfo.cfg is found: the program folder's own wins, else the
// user's configuration folder, else the system's (/etc, which only the
// packaging check may write). Which file was read shows in the pattern
// counts of audit5.
TEST(CliConfig, TheProgramFolderFirstThenTheUsersConfigurationFolder) {
  const std::string spin = "[CoCo]\n(Spinnaker):Spin\n";
  const std::string tandy = "[CoCo]\n(Radio Shack):RS\n";
  const struct {
    const char* label;
    bool in_prog, in_user, in_xdg;
    const char* xdg;  // XDG_CONFIG_HOME below the sandbox root; "" unset, "rel" a relative value
    const char* expected;  // the pattern audit5 counts, or null for the defaults
  } cases[] = {
      {"the user's folder when the program folder has none", false, true, false, "", "(Radio Shack)"},
      {"the program folder's file wins", true, true, false, "", "(Spinnaker)"},
      {"XDG_CONFIG_HOME wins over ~/.config", false, true, true, "xdg", "(Spinnaker)"},
      {"a relative XDG_CONFIG_HOME is not a base folder", false, true, false, "rel", "(Radio Shack)"},
      {"none at all: the defaults", false, false, false, "", nullptr},
  };
  for (const auto& c : cases) {
    if (testsupport::kWindows && c.xdg[0]) continue;  // Windows has %APPDATA% alone
    Sandbox sb;
    const std::string user = testsupport::kWindows ? sb.home_dir() + "\\AppData" : sb.home_dir() + "/.config";
    std::vector<std::string> env;
    if (testsupport::kWindows) env.push_back("APPDATA=" + user);
    if (std::string(c.xdg) == "xdg") env.push_back("XDG_CONFIG_HOME=" + sb.root() + "/xdg");
    if (std::string(c.xdg) == "rel") env.push_back("XDG_CONFIG_HOME=xdg");
    if (c.in_prog) testsupport::write_text(sb.prog("TrovInfo.cfg"), spin);
    if (c.in_user) {
      testsupport::make_dirs(user + platform::kSep + "TrovCoCo");
      testsupport::write_text(user + platform::kSep + "TrovCoCo" + platform::kSep + "TrovInfo.cfg", tandy);
    }
    if (c.in_xdg) {
      testsupport::make_dirs(sb.root() + "/xdg/TrovCoCo");
      testsupport::write_text(sb.root() + "/xdg/TrovCoCo/TrovInfo.cfg", spin);
    }
    testsupport::make_dirs(sb.work("xdg/TrovCoCo"));  // what a relative value would name
    testsupport::write_text(sb.work("xdg/TrovCoCo/TrovInfo.cfg"), spin);
    const testsupport::RunResult r = sb.run({"audit5"}, "", "", env);
    const std::string cannot = "Cannot open " + sb.prog("TrovInfo.cfg") + ", Using Default Settings\n";
    if (c.expected) {
      EXPECT_EQ(count_of(r.out, cannot), 0u) << c.label << "\n" << r.out;
      EXPECT_TRUE(testsupport::has(after_stats(r), std::string("     ") + c.expected + "\n")) << c.label << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out.compare(0, cannot.size(), cannot), 0) << c.label << "\n" << r.out;
    }
  }
}

}  // namespace
