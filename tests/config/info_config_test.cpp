// The configuration reader: each row is a file text and what it must leave
// behind (extension list before defaults, the rows, the messages in order).
// Rows are written "pattern|folder|extension" with "|N" for the N flag and
// '/' standing for the platform separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using config::InfoConfig;

// Writes a row in the short form the tables use. The flag is stored the other way round:
// count_missing is true by default and "|N" appears when it is false. An empty extension still
// keeps its bar, so a flagged row without one reads "[h|Hacks/||N".
std::string row_text(const config::PatternEntry& r) {
  std::string folder = r.folder;
  for (char& c : folder) {
    if (c == platform::kSep) c = '/';
  }
  return r.pattern + "|" + folder + "|" + r.extension + (r.count_missing ? "" : "|N");
}

std::vector<std::string> rows_of(const InfoConfig& cfg) {
  std::vector<std::string> out;
  for (const auto& r : cfg.patterns) out.push_back(row_text(r));
  return out;
}

// The section comes last and has a default, so a row names it only when it reads something other
// than [CoCo].
struct ParseCase {
  const char* label;
  std::string text;
  std::string extension_list;
  std::vector<std::string> rows;
  std::vector<std::string> messages;
  std::string section = "[CoCo]";
};

// The refused line goes in with its own line end, so the closing quote lands on the next line of
// the message.
std::string cannot(const std::string& line) { return "Cannot interpret \"" + line + "\"\n"; }
// Five characters pass, as "abcde" does; "longext" with seven is refused. The row itself is kept,
// with an empty extension.
const char kLongExt[] = "Extensions in .cfg file must be < 6 chars\n";

TEST(ParseInfoConfig, LineTable) {
  // With '#' in front, these 253 characters make 254, the longest piece taken as one line. The
  // remaining 46 are then read as a new line, and since they start with "tail:" they become a
  // pattern although they were part of a comment.
  const std::string filler(253, 'c');
  const std::string tail = "tail:" + std::string(41, 'F');  // 46 characters
  // The extension list here is what the parser alone leaves, so it is empty without an EXT line;
  // the defaults come in only through read_info_config. Line lengths count the line end: "a:" with
  // 249 letters and a newline makes 252 and passes, one letter more makes 253 and is refused. The
  // same count decides short lines: "ab" with a newline has three characters and is reported,
  // while "ab" at the end of the text has two and is skipped.
  const std::vector<ParseCase> cases = {
      {"example section: EXT, letter set, extension, N flag, refusal, end at [Other]",
       "[CoCo]\nEXT=rom.ccc.bin\n*ABC:A-C\\\n(Spinnaker):Spinnaker;bin\n[h:Hacks\\;;N\nGames\n"
       "[Other]\nlate:Late\n",
       ".rom.ccc.bin",
       {"*ABC|A-C/|", "(Spinnaker)|Spinnaker/|bin", "[h|Hacks/||N"},
       {cannot("Games\n")}},
      {"no section line: nothing is taken", "EXT=bin\nx:Games\nGames\n", "", {}, {}},
      {"lines before the first header are ignored however they look",
       "Games\nEXT=bin\nx:G\n[CoCo]\ny:H\n", "", {"y|H/|"}, {}},
      {"header matched on its beginning only", "[CoCo] old\nx:G\n", "", {"x|G/|"}, {}},
      {"header compared case-sensitively", "[coco]\nx:G\n", "", {}, {}},
      {"header with a colon is a pattern line and keeps the section",
       "[CoCo]\n[Other:Name]\nx:G\n", "", {"[Other|Name]/|", "x|G/|"}, {}},
      {"section ends at a header and starts again at its own",
       "[CoCo]\na:A\n[Other]\nb:B\n[CoCo]\nc:C\n", "", {"a|A/|", "c|C/|"}, {}},
      {"another section chosen by the option", "[CoCo]\na:A\n[Other]\nb:B\n", "", {"b|B/|"}, {},
       "[Other]"},
      {"lower-case ext= is no extension line", "[CoCo]\next=.bin\n", "", {}, {cannot("ext=.bin\n")}},
      {"empty EXT= value is a lone dot", "[CoCo]\nEXT=\n", ".", {}, {}},
      {"later EXT replaces earlier; a colon in it makes no pattern", "[CoCo]\nEXT=rom\nEXT=.a:b\n",
       ".a:b", {}, {}},
      {"EXT value ends at a control byte", "[CoCo]\nEXT=.rom\t.bin\n", ".rom", {}, {}},
      {"spaces around the colon stay", "[CoCo]\nSpinnaker : Games\n", "", {"Spinnaker | Games/|"},
       {}},
      {"six-character extension refused, row kept", "[CoCo]\nx:Games;longext\ny:G;abcde\n", "",
       {"x|Games/|", "y|G/|abcde"}, {kLongExt}},
      {"line starting with a colon stores an empty pattern", "[CoCo]\n:Root\nx:G\n", "",
       {"|Root/|", "x|G/|"}, {}},
      {"empty folder is the rename folder itself", "[CoCo]\nx:\ny:;bin\n", "",
       {"x|/|", "y|/|bin"}, {}},
      {"both separators become the platform's, one added at the end",
       "[CoCo]\nx:A\\B/C\ny:D/\n", "", {"x|A/B/C/|", "y|D/|"}, {}},
      {"N flag only right after the second semicolon, either case",
       "[CoCo]\na:A;;n\nb:B;x; N\nc:C;x;No\n", "", {"a|A/||N", "b|B/|x", "c|C/|x|N"}, {}},
      {"folder ends at a control or non-ASCII byte", "[CoCo]\na:A\tB;bin\nb:G\xc3\xa9;bin\n", "",
       {"a|A/|", "b|G/|"}, {}},
      {"pattern keeps everything before the first colon", "[CoCo]\n(19*[!]:a:b\n", "",
       {"(19*[!]|a:b/|"}, {}},
      {"comments and lines of two characters are skipped; three are not",
       "[CoCo]\n#a:A\na\n\nab\nab", "", {}, {cannot("ab\n")}},
      {"CR LF line ends count as one", "[CoCo]\r\na:A;bin\r\nGames\r\n", "", {"a|A/|bin"},
       {cannot("Games\n")}},
      {"refused line echoed as data", "[CoCo]\n%s%n%s\n", "", {}, {cannot("%s%n%s\n")}},
      {"252 characters with the line end are a line", "[CoCo]\na:" + std::string(249, 'F') + "\n",
       "", {"a|" + std::string(249, 'F') + "/|"}, {}},
      {"253 characters with the line end are too long",
       "[CoCo]\na:" + std::string(250, 'F') + "\n", "", {},
       {"Line [a:" + std::string(250, 'F') + "\n] to long in .cfg file\n"}},
      {"300-character comment: first 254 refused, last 46 a line of their own",
       "[CoCo]\n#" + filler + tail + "\n", "", {"tail|" + std::string(41, 'F') + "/|"},
       {"Line [#" + filler + "] to long in .cfg file\n"}},
  };
  for (const ParseCase& c : cases) {
    InfoConfig cfg;
    std::vector<std::string> messages;
    config::parse_info_config(c.text, c.section, &cfg, &messages);
    EXPECT_EQ(cfg.extension_list, c.extension_list) << c.label;
    EXPECT_EQ(rows_of(cfg), c.rows) << c.label;
    EXPECT_EQ(messages, c.messages) << c.label;
  }
}

// The table holds 999 rows; the 999th prints the limit and nothing after it
// is read, even when it is the file's last line.
TEST(ParseInfoConfig, PatternLimit) {
  std::string body;
  // Makes p0 to p998, exactly 999 rows, so the limit is reached by the last row of the body.
  for (int i = 0; i < 999; ++i) body += "p" + std::to_string(i) + ":F\n";
  // "Games" would bring a "Cannot interpret" message if it were read, so the single expected
  // message shows that reading stopped before it.
  for (const std::string& after : {std::string(), std::string("Games\nextra:F\n")}) {
    InfoConfig cfg;
    std::vector<std::string> messages;
    config::parse_info_config("[CoCo]\n" + body + after, "[CoCo]", &cfg, &messages);
    // Has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(cfg.patterns.size(), 999u);
    EXPECT_EQ(cfg.patterns.back().pattern, "p998");
    EXPECT_EQ(messages, std::vector<std::string>{"Only 999 patterns allowed!\n"});
  }
}

// A second parse into the same table starts from nothing.
TEST(ParseInfoConfig, StartsFromAnEmptyTable) {
  InfoConfig cfg;
  std::vector<std::string> messages;
  config::parse_info_config("[CoCo]\nEXT=bin\na:A\n", "[CoCo]", &cfg, &messages);
  // This text has no EXT line, so an empty list afterwards shows that "bin" from the first parse
  // was cleared and not merely overwritten.
  config::parse_info_config("[CoCo]\nb:B\n", "[CoCo]", &cfg, &messages);
  EXPECT_EQ(cfg.extension_list, "");
  EXPECT_EQ(rows_of(cfg), std::vector<std::string>{"b|B/|"});
}

// The file is read piece by piece: wherever the pieces are cut (inside a CR
// LF pair, inside a long line, at a read's limit), the rows and the messages
// are those of the whole text at once.
TEST(ConfigReader, PiecesGiveWhatTheWholeTextGives) {
  std::string limit = "[CoCo]\n";
  // One row more than the table holds, so that there is still text to read when the limit stops
  // the reader.
  for (int i = 0; i < 1000; ++i) limit += "p" + std::to_string(i) + ":F\r\n";
  // The long lines "#xxx" and "q:FFF" have 253 characters before their CR LF, which puts the two
  // bytes of the line end right at the limit of 254.
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"CR LF line ends, a lone CR, a CR at the very end",
       "[CoCo]\r\nEXT=bin\r\na:A\r\nb\rc:B\r\nGames\r\n[Other]\r\nx:X\r"},
      {"lines past the read size come in pieces, with their messages",
       "[CoCo]\n" + std::string(300, 'c') + "\n#" + std::string(252, 'x') + "\r\nq:" + std::string(251, 'F') +
           "\r\nr:R\n"},
      {"the pattern limit stops the reading", limit},
      {"no line end at the end", "[CoCo]\nlast:L"},
  };
  for (const auto& c : cases) {
    InfoConfig whole;
    std::vector<std::string> whole_messages;
    config::parse_info_config(c.text, "[CoCo]", &whole, &whole_messages);
    // Size 1 cuts every CR LF in two, and 253 to 255 cut just before, at and just after the
    // longest line piece. With 4096 only the limit text, 7897 bytes long, still needs two pieces;
    // the others go in whole.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{253}, size_t{254}, size_t{255}, size_t{4096}}) {
      InfoConfig cfg;
      std::vector<std::string> messages;
      // The reader carries an unfinished line from one piece to the next, so every size starts
      // with a new reader and a new table. The order is begin once, feed for each piece, then
      // finish.
      config::ConfigReader reader;
      config::config_reader_begin(&reader, "[CoCo]", &cfg);
      // The loop has to look at stopped, which the pattern limit sets. The last piece may be
      // shorter, since substr cuts it off at the end of the text.
      for (size_t at = 0; at < c.text.size() && !reader.stopped; at += piece) {
        config::config_reader_feed(&reader, std::string_view(c.text).substr(at, piece), &messages);
      }
      // Needed after the last piece: "last:L" has no line end, so only this call can tell that the
      // line is complete. It is also made when the reader has stopped early, and must not add a
      // message then.
      config::config_reader_finish(&reader, &messages);
      EXPECT_EQ(cfg.extension_list, whole.extension_list) << c.label << ", pieces of " << piece;
      EXPECT_EQ(rows_of(cfg), rows_of(whole)) << c.label << ", pieces of " << piece;
      EXPECT_EQ(messages, whole_messages) << c.label << ", pieces of " << piece;
    }
  }
  // The loop only compares the two ways of reading with each other, so an error shared by both
  // would pass it. This pins the result for the limit text to fixed values.
  InfoConfig cfg;
  std::vector<std::string> messages;
  config::parse_info_config(limit, "[CoCo]", &cfg, &messages);
  EXPECT_EQ(cfg.patterns.size(), 999u);
  EXPECT_EQ(messages, std::vector<std::string>{"Only 999 patterns allowed!\n"});
}

// Each test gets its own empty folder as the program folder, so no configuration file exists until
// the test writes one.
class ReadInfoConfig : public configtest::ConfigState {
 protected:
  void SetUp() override {
    ConfigState::SetUp();
    // The program folder is stored with its separator at the end, unlike the path that TempDir
    // gives.
    run_.files.places.program_dir = dir_.path() + platform::kSep;
  }
  std::string cfg_path() const { return dir_ / "TrovInfo.cfg"; }
  // Returns what one read prints. info_ lives on between calls in the same test, and its loaded
  // flag decides whether the next call opens the file at all.
  std::string read() {
    return testsupport::capture_stdout([this] { config::read_info_config(run_.log, &info_, settings_.config_section); });
  }
  testsupport::TempDir dir_;
};

// A missing file is no error: defaults apply, and a later call tries again
// (with its message again) and then finds the file.
TEST_F(ReadInfoConfig, MissingFileIsTriedAgain) {
  const std::string cannot_open = "Cannot open " + cfg_path() + ", Using Default Settings\n";
  EXPECT_EQ(read(), cannot_open);
  EXPECT_FALSE(info_.loaded);
  EXPECT_EQ(info_.extension_list, ".rom.ccc");
  EXPECT_TRUE(info_.patterns.empty());
  EXPECT_EQ(read(), cannot_open);

  testsupport::write_text(cfg_path(), "[CoCo]\nEXT=bin\na:A\n");
  // The defaults left by the failed reads must not stick: ".bin" from the file takes the place of
  // ".rom.ccc".
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(info_.loaded);
  EXPECT_EQ(info_.extension_list, ".bin");
  EXPECT_EQ(rows_of(info_), std::vector<std::string>{"a|A/|"});
}

// A file that was opened is never read again, whatever it held.
TEST_F(ReadInfoConfig, OpenedFileIsReadOnce) {
  // There is no [CoCo] section here, so nothing is taken and the default extensions apply. loaded
  // is still true, as it tells that the file was opened and not that the section was found.
  testsupport::write_text(cfg_path(), "[Other]\na:A\n");
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(info_.loaded);
  EXPECT_EQ(info_.extension_list, ".rom.ccc");
  EXPECT_TRUE(info_.patterns.empty());

  // Now the file has a row for [CoCo]; the table staying empty shows that the second call did not
  // read it.
  testsupport::write_text(cfg_path(), "[CoCo]\nb:B\n");
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(info_.patterns.empty());
}

// The section comes from the options; messages with the user's text reach
// the console unchanged (never used as a format).
TEST_F(ReadInfoConfig, SectionFromOptionsAndMessagesAsData) {
  core::Settings o;
  o.config_section = "[Dragon]";
  settings_ = testsupport::use_settings(run_.log, o);
  // Each section has a row of its own, so "b|B/|" alone shows that [CoCo] was passed over. The two
  // messages follow the order of their lines in the file.
  testsupport::write_text(cfg_path(), "[CoCo]\na:A\n[Dragon]\n%s%d%n\nb:B;toolong\n");
  EXPECT_EQ(read(), "Cannot interpret \"%s%d%n\n\"\n" + std::string(kLongExt));
  EXPECT_EQ(rows_of(info_), std::vector<std::string>{"b|B/|"});
}

// A file far larger than one read: its messages come in order, lines that
// straddle two reads are whole, and what a line said is kept.
TEST_F(ReadInfoConfig, FileLargerThanOneReadIsReadInOrder) {
  std::string text = "[CoCo]\n";
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    text += "p" + std::to_string(i) + ":Folder" + std::to_string(i) + std::string(20, '-') + "\n";
    // Puts a refused line after every fiftieth row, eight in all from bad0 to bad350, so messages
    // come from all over the file. They end in CR LF, but the message shows a single newline.
    if (i % 50 == 0) {
      text += "bad" + std::to_string(i) + "\r\n";
      expected += "Cannot interpret \"bad" + std::to_string(i) + "\n\"\n";
    }
  }
  // Guards the case itself: the text has 13848 characters, and shortening the rows or their number
  // could make it fit in one read and prove nothing.
  ASSERT_GT(text.size(), 3u * 4096);
  testsupport::write_text(cfg_path(), text);
  EXPECT_EQ(read(), expected);
  ASSERT_EQ(info_.patterns.size(), 400u);
  // The last row's folder is compared in full, so text lost or doubled where two reads meet would
  // show if it fell there.
  EXPECT_EQ(info_.patterns[399].folder, "Folder399" + std::string(20, '-') + platform::kSep);
}

}  // namespace
