/*
 * Checks how canonical names are rewritten to fit length limits and to lose or replace their
 * spaces. A table sets the switches alone or together and compares the finished name, which also
 * shows the order: a limited form comes first, and the space handling works on whatever spaces it
 * left. Bracket merging is tried on its own, and finally the built-in names go through the limited
 * forms.
 */
#include "rename/name_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "database/known_roms.h"
#include "test_support.h"

namespace {

// With both sep and nosep set, nosep wins: the spaces are removed and sep_char is not put in.
struct FormCase {
  const char* label;
  bool force63, force_xbox, sep, nosep;
  char sep_char;
  const char* name;
  const char* expected;
};

// The FATX form allows 38 characters. Color Scripsit has 39 and loses four spaces, which leaves
// 35, so its brackets stay unmerged. Direct Connect still has 48 without spaces and is cut to 25 +
// 13. The Joliet form acts above 60: the long Direct Connect name has 67 characters once spaces
// are gone and brackets merged, so it is cut to 21, two dots and 36.
const FormCase kFormCases[] = {
    {"fatx drops only the plus when the name fits", false, true, false, false, ' ',
     "EDTASM+ (1982) (26-3250) [!]", "EDTASM (1982) (26-3250) [!]"},
    {"fatx drops spaces but does not merge brackets once it fits", false, true, false, false, ' ',
     "Color Scripsit (1981) (26-3105) [a1][!]", "ColorScripsit(1981)(26-3105)[a1][!]"},
    {"fatx keeps the first 25 and last 13 without a marker", false, true, false, false, ' ',
     "Direct Connect Modem Pak (1985) (26-2228) (Radio Shack)", "DirectConnectModemPak(198)(RadioShack)"},
    {"fatx drops commas, semicolons and equals signs", false, true, false, false, ' ', "A,B;C=D+E",
     "ABCDE"},
    {"joliet removes spaces, merges, then keeps 21 + .. + 36", true, false, false, false, ' ',
     "Direct Connect Modem Pak (1985) (26-2228) (Radio Shack) [a1][!] Extra Words Here",
     "DirectConnectModemPak..2228)(RadioShack)[a1!]ExtraWordsHere"},
    {"joliet leaves a name of exactly 60 characters", true, false, false, false, ' ',
     "123456789 123456789 123456789 123456789 123456789 1234567890",
     "123456789 123456789 123456789 123456789 123456789 1234567890"},
    {"joliet on a 61-character name stops once spaces are gone", true, false, false, false, ' ',
     "123456789 123456789 123456789 123456789 123456789 12345678901",
     "123456789123456789123456789123456789123456789"
     "12345678901"},
    {"nosep removes every space", false, false, true, true, ' ', "Androne (1983) (26-3096) [!]",
     "Androne(1983)(26-3096)[!]"},
    {"sep replaces every space", false, false, true, false, '_', "Androne (1983) (26-3096) [!]",
     "Androne_(1983)_(26-3096)_[!]"},
    {"sep after a fitting fatx form still sees the spaces", false, true, true, false, '_',
     "EDTASM+ (1982) (26-3250) [!]", "EDTASM_(1982)_(26-3250)_[!]"},
    {"sep after a shortened fatx form finds no spaces", false, true, true, false, '_',
     "Color Scripsit (1981) (26-3105) [a1][!]", "ColorScripsit(1981)(26-3105)[a1][!]"},
    {"no setting changes nothing", false, false, false, false, '_', "A Mazing + World",
     "A Mazing + World"},
};

TEST(NameForms, TableOfForms) {
  for (const FormCase& c : kFormCases) {
    core::Settings::NameForms forms;
    forms.force63 = c.force63;
    forms.force_xbox = c.force_xbox;
    forms.sep = c.sep;
    forms.nosep = c.nosep;
    forms.sep_char = c.sep_char;
    std::string name = c.name;
    renaming::apply_name_forms(forms, &name);
    EXPECT_EQ(name, c.expected) << c.label;
  }
}

// Each ][ is taken out wherever it stands, so ][][ vanishes wholly, while a space between two
// groups keeps them apart.
TEST(NameForms, MergeBracketGroupsMeltsEveryPair) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"[a1][!]", "[a1!]"}, {"x[a][b][c]y", "x[abc]y"}, {"][][", ""}, {"[a] [b]", "[a] [b]"}};
  for (const auto& r : rows) {
    std::string s = r.in;
    renaming::merge_bracket_groups(&s);
    EXPECT_EQ(s, r.out) << r.in;
  }
}

// The built-in names all fit a Joliet CD, and the limited forms keep to their
// lengths for every one of them.
TEST(NameForms, BuiltInNamesKeepTheLimits) {
  core::Settings::NameForms forms;
  forms.force63 = true;
  for (int row = 0; row < testsupport::built_in_table().size(); ++row) {
    std::string name = testsupport::known_name(row);
    std::string formed = name;
    renaming::apply_name_forms(forms, &formed);
    EXPECT_EQ(formed, name) << "force63 changed a built-in name";
    // 38 is the first 25 characters plus the last 13.
    EXPECT_LE(renaming::fatx_form(name).size(), 38u) << name;
    // Doubling the name gives the form longer input than a built-in name alone; 59 is 21
    // characters, two dots and 36.
    EXPECT_LE(renaming::joliet_form(name + name).size(), 59u) << name;
  }
}

}  // namespace
