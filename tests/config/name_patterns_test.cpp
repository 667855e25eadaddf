// The pattern matcher over the built-in names. Counts were taken from the
// table's names by hand-checked text searches, not from the matcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/name_patterns.h"
#include "config_test_util.h"

namespace {

// Checks which names a pattern list catches. The first two tests load a list with use_patterns,
// then pass info_ and a table row to match_name_pattern, which answers with the index of the first
// pattern that fits, or -1; loading must come before asking. The last test needs no list and hands
// pattern_matches one pattern and one name.
class NamePatterns : public configtest::ConfigState {
 protected:
  // How many of the 72 names the first row catches.
  int count_first_row() {
    int n = 0;
    for (int row = 0; row < testsupport::built_in_table().size(); ++row) {
      // The comparison adds 1 for index 0 and nothing for -1.
      n += database::match_name_pattern(testsupport::built_in_table(), info_, row) == 0;
    }
    return n;
  }
};

TEST_F(NamePatterns, CountsOnTheBuiltInTable) {
  // Each copy asks for the same part, so one occurrence in a name satisfies all nine. With ZZZ
  // appended, a matcher that stopped at 99 characters would count 4, not 0.
  const std::string spin9 = [] {
    std::string s;
    for (int i = 0; i < 9; ++i) s += "(Spinnaker)*";
    return s;
  }();  // 108 characters
  const struct {
    // A leading star with more characters after it is a set tested on the first letter; otherwise
    // stars split the pattern into parts. "(19*[!]" gives 56 against 57 for "[!]", so one name
    // with "[!]" lacks "(19".
    std::string pattern;
    const char* label;
    int count;
  } cases[] = {
      {"(Spinnaker)", "substring", 4},
      {"*ABC", "letter set on the first character", 21},
      {"*abc", "letter set ignores case", 21},
      {"[!]", "substring with brackets", 57},
      {"(19*[!]", "every part must occur", 56},
      {"[!]*(19", "parts in any order", 56},
      {"radio shack", "substrings are case-sensitive", 0},
      {"**", "two stars are a letter set holding '*'", 0},
      {"*", "a lone star matches every name", 72},
      {"Spinnaker)**", "empty parts occur everywhere", 4},
      {"ABC", "no star is a plain substring", 0},
      {spin9, "a pattern past 99 characters is matched whole", 4},
      {spin9 + "ZZZ", "a part past 99 characters still counts", 0},
      {"*" + std::string(99, 'x') + "A", "a letter past 99 characters still counts", 6},
  };
  for (const auto& c : cases) {
    use_patterns({c.pattern});
    EXPECT_EQ(count_first_row(), c.count) << c.label << ": " << c.pattern;
  }
}

TEST_F(NamePatterns, FirstMatchWinsAndEmptyPatternEndsTheList) {
  // Positions in the built-in table: adding or moving names there shifts them.
  const int bustout_rs = 9;   // "(Radio Shack) [!]"
  const int androne = 1;      // "[!]" only
  const int facemaker = 30;   // "(Spinnaker)"
  const struct {
    std::vector<std::string> patterns;
    const char* label;
    int row;
    // An index into this case's own list, so row 9 gives 0 for either order of its two patterns.
    int expected;
  } cases[] = {
      {{"(Radio Shack", "[!]"}, "both match: the first row wins", bustout_rs, 0},
      {{"[!]", "(Radio Shack"}, "broad row early hides the narrower", bustout_rs, 0},
      {{"(Radio Shack", "[!]"}, "only the second matches", androne, 1},
      {{"(Spinnaker)", "*"}, "catch-all last takes the rest", androne, 1},
      {{"(Spinnaker)", "", "*"}, "rows after an empty pattern are never reached", androne, -1},
      {{"(Spinnaker)", "", "*"}, "rows before the empty pattern still match", facemaker, 0},
      {{"", "*"}, "an empty first row ends the list at once", facemaker, -1},
      {{}, "no patterns", androne, -1},
  };
  for (const auto& c : cases) {
    use_patterns(c.patterns);
    EXPECT_EQ(database::match_name_pattern(testsupport::built_in_table(), info_, c.row), c.expected) << c.label;
  }
}

TEST(PatternMatches, SingleName) {
  const struct {
    const char* pattern;
    const char* name;
    bool expected;
  } cases[] = {
      {"", "Androne", false},  // empty pattern matches nothing
      {"*a", "androne", true},
      {"*A", "", false},       // no first character to test
      {"*", "", true},         // a lone star is a substring list of empty parts
      {"one*", "one", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::pattern_matches(c.pattern, c.name), c.expected)
        << "'" << c.pattern << "' on '" << c.name << "'";
  }
}

}  // namespace
