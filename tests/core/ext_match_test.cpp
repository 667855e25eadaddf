// The extension-list test and the extension finder: every plain file, every
// archive member and every listing line goes through these two.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ext_match.h"

namespace {

// Checks how the ending of a name is read, with one table for each function. matches_ext_list
// takes segments run together, each starting at its dot, and accepts a name that ends in one of
// them, whatever the case; a segment that is only a dot accepts every name. find_extension gives
// the text from the last dot, or a fixed "." when there is no dot after the first character.
// name_extension and name_stem must cut the same name at the same place.
struct MatchCase {
  const char* list;
  const char* name;
  const char* fault;  // what a wrong answer would mean
  bool expected;
};

// ".1.078" holds the segments ".1" and ".078", and "part.10" ends in neither. ".rom..ccc" has a
// bare dot in the middle, which accepts everything, whereas the empty list has no segment and
// accepts nothing.
const MatchCase kMatchCases[] = {
    {".rom.ccc", "X.ROM", "upper-case ending refused", true},
    {".rom.ccc", "y.Ccc", "mixed-case second segment refused", true},
    {".rom.ccc", "game.rom", "first segment refused", true},
    {".rom.ccc", "x.rom.bak", "match anywhere instead of at the end", false},
    {".rom.ccc", "rom", "a name shorter than the segment read as matching", false},
    {".rom.ccc", ".rom", "a name that is only the extension refused", true},
    {".rom.ccc", "game.bin", "unlisted extension accepted", false},
    {".rom.ccc", "gamerom", "segment matched without its dot", false},
    {".rom.ccc", "", "empty name accepted", false},
    {".", "readme", "a lone dot must accept every name", true},
    {".", "", "a lone dot must accept even an empty name", true},
    {".rom.", "readme", "a dot at the end of the list must accept every name", true},
    {".rom..ccc", "readme", "two dots in a row must accept every name", true},
    {".1.078", "part.1", "numbered part refused", true},
    {".1.078", "SFGAMEA.078", "lettered part refused", true},
    {".1.078", "part.10", "part.10 taken for a first part", false},
    {".1.078", "part.078.rom", "match in the middle", false},
    {".zip", "a.b.zip", "archive ending refused", true},
    {".zip", "GAME.ZIP", "upper-case archive refused", true},
    {".gz", "game.tgz", "the dot of the segment ignored", false},
    {"", "game.rom", "an empty list accepted a name", false},
};

TEST(ExtMatch, MatchesExtListTable) {
  for (const MatchCase& c : kMatchCases) {
    EXPECT_EQ(core::matches_ext_list(c.list, c.name), c.expected)
        << "list \"" << c.list << "\" name \"" << c.name << "\": " << c.fault;
  }
}

struct ExtCase {
  const char* name;
  const char* fault;
  const char* expected;  // the extension text
  // The text alone cannot tell "name." from "readme", since both give "."; only the first is a
  // character of the name.
  bool in_name;          // a pointer into the name (false: the fixed ".")
};

const ExtCase kExtCases[] = {
    {"a.b.zip", "first dot taken instead of the last", ".zip", true},
    {"my.game.rom", "first dot taken instead of the last", ".rom", true},
    {"readme", "a name without a dot given an extension", ".", false},
    {".profile", "a dot in first place taken for an extension", ".", false},
    {"name.", "a trailing dot is an extension of its own", ".", true},
    {".", "a lone dot is a name without extension", ".", false},
    {"X.ROM", "case changed", ".ROM", true},
    {"", "empty name", ".", false},
};

TEST(ExtMatch, FindExtensionTable) {
  for (const ExtCase& c : kExtCases) {
    // This copy must outlive ext, which may point into its buffer, and the range check below needs
    // that same buffer.
    const std::string name = c.name;
    const char* ext = core::find_extension(name.c_str());
    EXPECT_STREQ(ext, c.expected) << "name \"" << c.name << "\": " << c.fault;
    // ext may point at the fixed string, a different object, where a plain < has no specified
    // result; std::less orders any two pointers.
    const std::less<const char*> before;
    const bool in_name = !before(ext, name.c_str()) && before(ext, name.c_str() + name.size());
    EXPECT_EQ(in_name, c.in_name) << "name \"" << c.name << "\": " << c.fault;
    // The same extension as a piece of the name, and the name without it.
    const std::string_view piece = core::name_extension(name);
    // Without an extension the piece is empty, not ".", or the sum below would add a dot to
    // "readme".
    EXPECT_EQ(piece, c.in_name ? std::string_view(c.expected) : std::string_view()) << "name \"" << c.name << "\": " << c.fault;
    // For "a.b.zip" this is "a.b" plus ".zip"; a dot lost or doubled at the cut would show here.
    EXPECT_EQ(std::string(core::name_stem(name)) + std::string(piece), name) << "name \"" << c.name << "\": " << c.fault;
  }
}

}  // namespace
