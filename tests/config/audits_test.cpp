// The audit reports, with their console output captured in-process.
#include <gtest/gtest.h>

#include <string>

#include "config/audits.h"
#include "config/audits_internal.h"
#include "database/known_roms.h"
#include "config_test_util.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// Gives the expected audit2 list: names in table order, one a line, leaving out those that contain
// the text. This is a plain substring search, so it stands in only for patterns that match in the
// same way, such as "(Spinnaker)".
std::string names_without(const std::string& text) {
  std::string out;
  for (int row = 0; row < testsupport::built_in_table().size(); ++row) {
    std::string name = testsupport::known_name(row);
    if (name.find(text) == std::string::npos) out += name + "\n";
  }
  return out;
}

class Audits : public configtest::ConfigState {
 protected:
  // Replaces settings_ as a whole, so anything set_options chose earlier is gone. The patterns
  // stay, because info_ is left alone and goes in by pointer, which also lets audit2 fill it from
  // the file.
  std::string run(bool a1, bool a2, bool a3, bool a4, bool a5) {
    core::Settings o;
    o.mode.audit = true;
    o.audits.audit1 = a1;
    o.audits.audit2 = a2;
    o.audits.audit3 = a3;
    o.audits.audit4 = a4;
    o.audits.audit5 = a5;
    settings_ = testsupport::use_settings(run_.log, o);
    return testsupport::capture_stdout([this] { config::run_audits(run_.log, settings_, &info_, testsupport::built_in_table().names()); });
  }
};

// No built-in name passes 60 characters (the longest has exactly 60), and
// the reports come in their fixed order: Joliet first, then brackets.
TEST_F(Audits, JolietThenBracketsOnTheBuiltInTable) {
  const std::string out = run(true, false, false, true, false);
  const std::string head = "Joliet CD filename length errors:\nNo errors found\n[!]\n";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
  EXPECT_EQ(out.find("unmatched"), std::string::npos);
  // Walks line by line, with at on the first character and end on the newline. The ASSERT must
  // stop a last line without a newline: npos + 1 wraps to 0 and the walk would start over without
  // end.
  for (size_t at = head.size(), end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out[at], '[') << out.substr(at, end - at);
    EXPECT_EQ(out[end - 1], ']') << out.substr(at, end - at);
  }
}

TEST_F(Audits, GroupsOfOneName) {
  // The expected texts follow a depth count: text shows while the depth is not zero, and each
  // closing bracket ends a line. In "A ((b) c)" the first ')' leaves depth 1, so " c)" still
  // belongs to the group. In "Bad ] x [y]" the first ']' gives -1, so " x " shows; '[' brings it
  // back to 0, so "y" does not; the last ']' gives -1 again, and a depth other than zero at the
  // end adds the unmatched line.
  const struct {
    const char* name;
    char open, close;
    const char* label;
    std::string expected;
  } cases[] = {
      {"Androne (1983) (26-3096) [!]", '(', ')', "two groups on two lines", "(1983)\n(26-3096)\n"},
      {"Androne (1983) (26-3096) [!]", '[', ']', "bracket group", "[!]\n"},
      {"A ((b) c)", '(', ')', "nested groups stay balanced", "((b)\n c)\n"},
      {"Bad (1983 name", '(', ')', "group never closed",
       "(1983 nameunmatched () Bad (1983 name\n"},
      {"Bad ] x [y]", '[', ']', "closing before opening takes the depth below zero",
       "\n x \nunmatched [] Bad ] x [y]\n"},
      {"Percent (%s%n)", '(', ')', "name text is data", "(%s%n)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::capture_stdout([&] { config::audit_name_groups(run_.log, settings_.logging, c.name, c.open, c.close); }), c.expected)
        << c.label;
  }
}

// Under quiet the groups are not even handed to the message log; only the
// unmatched line is, which logmsgs then writes to the log file.
TEST_F(Audits, QuietHandsOnlyUnmatchedLinesToTheLog) {
  testsupport::TempDir start;
  // The log file is looked for in this folder below, so the folder has to be set before the first
  // message is logged.
  run_.files.places.start_dir = start.path();
  set_options(/*quiet=*/true, /*log_msgs=*/true);
  std::string out = testsupport::capture_stdout([this] {
    config::audit_name_groups(run_.log, settings_.logging, "Androne (1983) (26-3096) [!]", '(', ')');
    config::audit_name_groups(run_.log, settings_.logging, "Bad (1983 name", '(', ')');
  });
  // Closed before the file is read back, so that the text is in it by then.
  run_.log.close();
  EXPECT_EQ(out, "");
  EXPECT_EQ(testsupport::read_text(start / "CoCoMsgs.txt"), "unmatched () Bad (1983 name\n");
}

TEST_F(Audits, UnmatchedListings) {
  const std::string head = "Unmatched listings in TrovInfo.cfg\n";
  // An empty pattern in the first row hides the "*" after it, so the table counts as having no
  // entries. A list of names ends with an extra blank line; "[None found]" does not.
  const struct {
    std::vector<std::string> patterns;
    const char* label;
    std::string expected;
  } cases[] = {
      {{"(Spinnaker)", "*"}, "catch-all leaves nothing", head + "[None found]\n"},
      {{"(Spinnaker)"}, "every other name listed", head + names_without("(Spinnaker)") + "\n"},
      {{"", "*"}, "empty first row counts as no entries",
       head + "TrovInfo.cfg not found or no entries for [CoCo]\n"},
      {{}, "no rows at all", head + "TrovInfo.cfg not found or no entries for [CoCo]\n"},
  };
  for (const auto& c : cases) {
    use_patterns(c.patterns);
    EXPECT_EQ(run(false, true, false, false, false), c.expected) << c.label;
  }
}

// Without a file at start, audit2 tries to read it again and says so again.
TEST_F(Audits, UnmatchedListingsTryTheFileAgain) {
  testsupport::TempDir prog;
  run_.files.places.program_dir = prog.path() + platform::kSep;
  const std::string cannot = "Cannot open " + (prog / "TrovInfo.cfg") + ", Using Default Settings\n";
  // This first read fails and leaves info_ not loaded, which is why the audit tries again. The
  // cases built with use_patterns set loaded and so print no such message.
  EXPECT_EQ(testsupport::capture_stdout([this] { config::read_info_config(run_.log, &info_, settings_.config_section); }), cannot);
  EXPECT_EQ(run(false, true, false, false, false),
            "Unmatched listings in TrovInfo.cfg\n" + cannot +
                "TrovInfo.cfg not found or no entries for [CoCo]\n");
}

TEST_F(Audits, PatternMatchCounts) {
  const std::string head = "\n Matches  Pattern\n\n";
  // The counts add up to the 72 built-in names: 4 + 68, or 21 + 4 + 47, so a change to that table
  // changes these texts. An empty pattern ends the matching and has no line of its own: "*ABC"
  // after it shows 0, though it takes 21 names when it comes first. The line about unmatched
  // entries is left out when there are none.
  const struct {
    std::vector<std::string> patterns;
    const char* label;
    std::string expected;
  } cases[] = {
      {{"(Spinnaker)"}, "one pattern and the rest unmatched",
       head + "    4     (Spinnaker)\n\n68 Unmatched Entries (use audit2 to list)\n"},
      {{"(Spinnaker)", "", "*ABC"}, "rows after an empty pattern listed with 0",
       head + "    4     (Spinnaker)\n    0     *ABC\n\n68 Unmatched Entries (use audit2 to list)\n"},
      {{"*ABC", "(Spinnaker)", "*"}, "first match counts; nothing unmatched",
       head + "   21     *ABC\n    4     (Spinnaker)\n   47     *\n"},
      {{"%s%n"}, "pattern text is data", head + "    0     %s%n\n\n72 Unmatched Entries (use audit2 to list)\n"},
      {{}, "no patterns", head + "\n72 Unmatched Entries (use audit2 to list)\n"},
  };
  for (const auto& c : cases) {
    use_patterns(c.patterns);
    EXPECT_EQ(run(false, false, false, false, true), c.expected) << c.label;
  }
}

}  // namespace
