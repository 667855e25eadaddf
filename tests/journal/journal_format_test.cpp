// The journal's text: any byte of a name survives a record, and a line that
// is not one whole, consistent record is refused with its line number and
// never acted on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using journal::JournalRecord;
using journal::RecordKind;

// Fills only the fields every move needs; marked and has_crc keep their defaults, so a test that
// wants an identity on the record sets those fields itself afterwards.
JournalRecord move_record(uint32_t run, uint32_t seq, const std::string& from, const std::string& to) {
  JournalRecord r;
  r.kind = RecordKind::kMove;
  r.run = run;
  r.seq = seq;
  r.from = from;
  r.to = to;
  return r;
}

std::string header(uint32_t run) { return "run " + std::to_string(run) + " rename 2026-12-22 08:00:00 rename\n"; }

// The default root is the temporary folder that absolute paths in these tests are checked against:
// a path below it is accepted, while one such as /etc/passwd is refused.
void parse(const std::string& text, std::vector<JournalRecord>* records, std::vector<std::string>* messages,
           const std::string& root = "/home/u/temp/") {
  journal::parse_journal(text, root, records, messages);
}

// Each name makes a round trip: format_record writes it, parse_journal reads it back, and both
// paths must return byte for byte with no message.
TEST(JournalFormat, HostileNamesSurviveARecord) {
  // 200 nested folders and a file, to show that neither the formatter nor the parser cuts a long
  // path.
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 200; ++i) p += "level" + std::to_string(i) + platform::kSep;
    return p + "x.rom";
  }();
  struct Case {
    const char* label;
    std::string name;
  } cases[] = {
      {"new line", "a\nb.rom"},
      {"carriage return and tab", "a\r\tb.rom"},
      {"backslash", "a\\b.rom"},
      {"percent and an escape look-alike", "100%25.rom"},
      {"double quote", "say \"hi\".rom"},
      {"spaces, leading and trailing", " a b .rom"},
      {"invalid UTF-8", std::string("\xff\xfe\x80\xc0.rom")},
      {"every byte but NUL and the separator", [] {
         // Counting from 1 leaves out NUL. Both '/' and the platform's separator are skipped
         // because either could split the name into levels, and the test wants a single name.
         std::string s;
         for (int c = 1; c < 256; ++c) {
           if (c != '/' && c != platform::kSep) s += static_cast<char>(c);
         }
         return s;
       }()},
      {"255-byte name", std::string(251, 'n') + ".rom"},
      {"very deep path", deep},
  };
  for (const Case& c : cases) {
    // The same name is used bare as the source and below a folder as the target, so a real
    // separator has to survive next to the escaped bytes.
    const std::string to = std::string("CoCoRen") + platform::kSep + c.name;
    const std::string line = journal::format_record(move_record(1, 1, c.name, to));
    // The first newline must also be the last byte. A raw newline from the name would split the
    // record in two, and the parser works line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.label;
    std::vector<JournalRecord> got;
    std::vector<std::string> messages;
    // The header has to come first, since a move whose run has no header is refused. That is why
    // two records are expected and the move is got[1].
    parse(header(1) + line, &got, &messages);
    EXPECT_TRUE(messages.empty()) << c.label << ": " << (messages.empty() ? "" : messages[0]);
    ASSERT_EQ(got.size(), 2u) << c.label;
    EXPECT_EQ(got[1].from, c.name) << c.label;
    EXPECT_EQ(got[1].to, to) << c.label;
  }
}

TEST(JournalFormat, HeaderKeepsTheCommandLine) {
  JournalRecord h;
  h.kind = RecordKind::kRun;
  h.run = 7;
  h.mode = "inplace";
  h.date = "2026-12-22";
  h.time = "09:15:00";
  // These arguments cover the awkward cases: an empty one, which must not vanish between two
  // spaces, and one holding both a space and a newline.
  h.args = {"inplace", "", "sep_", "config", "My Section\n"};
  const std::string line = journal::format_record(h);
  // The empty argument is written as a pair of quotes, the space as %20 and the newline as %0A.
  // Escapes use capital hex digits; the parser refuses lower-case ones.
  EXPECT_EQ(line, "run 7 inplace 2026-12-22 09:15:00 inplace \"\" sep_ config My%20Section%0A\n");
  std::vector<JournalRecord> got;
  std::vector<std::string> messages;
  parse(line, &got, &messages);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, h.args);
  EXPECT_EQ(got[0].mode, "inplace");
}

// Each row: the journal after a good header and move 1 1, the message its
// bad line gets, and how many records are kept.
TEST(JournalFormat, JunkIsRefusedLineByLine) {
  const std::string good = header(1) + "move 1 1 a.rom CoCoRen/A.rom\n";
  struct Case {
    const char* label;
    std::string line;
    std::string why;
  } cases[] = {
      {"unknown kind", "mv 1 2 a b\n", "not a journal record"},
      {"field missing", "move 1 2 a.rom\n", "not a journal record"},
      {"field too many (a raw space in a name)", "move 1 2 a b.rom c.rom\n", "not a journal record"},
      {"two spaces", "move 1 2  a.rom b.rom\n", "not a journal record"},
      {"lower-case escape", "move 1 2 a%0a.rom b.rom\n", "not a journal record"},
      {"escape of a plain byte", "move 1 2 a%41.rom b.rom\n", "not a journal record"},
      {"cut escape", "move 1 2 a.rom b%2\n", "not a journal record"},
      {"raw backslash", "move 1 2 a\\b.rom c.rom\n", "not a journal record"},
      {"carriage return of an editor", "done 1 1\r\n", "not a journal record"},
      {"leading zero", "move 1 02 a.rom b.rom\n", "not a journal record"},
      {"number past 32 bits", "move 1 4294967296 a.rom b.rom\n", "not a journal record"},
      {"record number zero", "move 1 0 a.rom b.rom\n", "not a journal record"},
      {"bad date", "run 2 rename 2026-1-22 08:00:00 x\n", "not a journal record"},
      {"bad mode", "run 2 list 2026-12-22 08:00:00 list\n", "not a journal record"},
      {"climbs out", "move 1 2 ../a.rom b.rom\n", "names a path outside the collection"},
      {"climbs out midway", "move 1 2 a.rom CoCoRen/../../b.rom\n", "names a path outside the collection"},
      {"absolute, not the temporary folder", "move 1 2 a.rom /etc/passwd\n", "names a path outside the collection"},
      {"empty level", "move 1 2 a.rom CoCoRen//b.rom\n", "names a path outside the collection"},
      {"run with no header", "move 5 1 a.rom b.rom\n", "belongs to no run"},
      {"second intent under one number", "move 1 1 b.rom c.rom\n", "repeats a record number"},
      {"confirms nothing", "done 1 9\n", "confirms no intent"},
      {"header number again", header(1), "repeats a run number"},
      {"undo of no run", "undo 2 9 2026-12-22 08:00:00 undo\n", "takes back no run"},
      {"back in a moving run", "back 1 2 1\n", "belongs to no run"},
  };
  for (const Case& c : cases) {
    std::vector<JournalRecord> got;
    std::vector<std::string> messages;
    // The closing "done 1 1" shows that parsing goes on after the refused line and that run 1 is
    // still open with its move known. The three records kept are the header, the move and this
    // outcome.
    parse(good + c.line + "done 1 1\n", &got, &messages);
    ASSERT_EQ(messages.size(), 1u) << c.label;
    EXPECT_EQ(messages[0], "CoCoUndo.txt line 3: " + c.why + "; passed over\n") << c.label;
    EXPECT_EQ(got.size(), 3u) << c.label << ": the good records are kept";
  }
}

TEST(JournalFormat, CutLastLineAndPathsBelowTheTemporaryFolder) {
  std::vector<JournalRecord> got;
  std::vector<std::string> messages;
  parse(header(1) + "move 1 1 a.rom /home/u/temp/_a.rom\n" + "move 1 2 b.rom /home/u/temp/../b.rom\n" +
            "done 1 1\ndone 1", &got, &messages);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "CoCoUndo.txt line 3: names a path outside the collection; passed over\n");
  EXPECT_EQ(messages[1], "CoCoUndo.txt line 5: no line end; passed over\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].to, testsupport::native("/home/u/temp/_a.rom"));
}

// What a move, a folder and a link were: the numbers come back as written,
// a journal of old (no identity) still reads, and a record of the wrong
// shape or of an undo is refused.
TEST(JournalFormat, IdentitiesReadBackAndOldMovesStillRead) {
  // Two forms of identity: this move carries size, volume and index, the next one size and CRC-32.
  // The volume is the largest 64-bit value, so a narrower or signed conversion would show.
  JournalRecord same = move_record(1, 1, "a.rom", "A.rom");
  same.marked = true;
  same.mark_size = 2048;
  same.mark_volume = 18446744073709551615ull;
  same.mark_index = 42;
  JournalRecord across = move_record(1, 2, "b.rom", "/home/u/temp/b.rom");
  across.has_crc = true;
  across.mark_size = 7;
  across.mark_crc = 0x0badf00d;
  JournalRecord where;
  where.kind = RecordKind::kWhere;
  where.run = 1;
  where.mark_volume = 1;
  where.mark_index = 2;
  JournalRecord link;
  link.kind = RecordKind::kLink;
  link.run = 1;
  link.to = "CoCoRen";
  link.mark_volume = 3;
  link.mark_index = 4;
  const std::string text = header(1) + journal::format_record(where) + journal::format_record(link) +
                           journal::format_record(same) + journal::format_record(across) +
                           "move 1 3 c.rom C.rom\n" "move 1 4 d.rom D.rom 1\n" "move 1 5 e.rom E.rom 1 2 3 4\n"
                           "move 1 6 f.rom F.rom 1 BADF00D\n" "where 1 01 2\n"
                           "undo 2 1 2026-12-22 08:00:00 undo\nwhere 2 1 2\nlink 2 CoCoRen 1 2\n";
  std::vector<JournalRecord> got;
  std::vector<std::string> messages;
  parse(text, &got, &messages);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[1].kind, RecordKind::kWhere);
  EXPECT_EQ(got[1].mark_index, 2u);
  EXPECT_EQ(got[2].to, "CoCoRen");
  EXPECT_EQ(got[2].mark_volume, 3u);
  // A move reads back with one form of identity or the other, not both; got[5], which was written
  // without numbers, has neither.
  EXPECT_TRUE(got[3].marked && !got[3].has_crc);
  EXPECT_EQ(got[3].mark_volume, same.mark_volume);
  EXPECT_EQ(got[3].mark_size, 2048u);
  EXPECT_TRUE(got[4].has_crc && !got[4].marked);
  EXPECT_EQ(got[4].mark_crc, 0x0badf00du);
  EXPECT_TRUE(!got[5].marked && !got[5].has_crc);  // a journal of old
  EXPECT_EQ(got[6].kind, RecordKind::kUndo);
  // Comparing the whole list also fixes the order of the messages and proves that no other line
  // was refused.
  const std::vector<std::string> refused = {
      "CoCoUndo.txt line 7: not a journal record; passed over\n",
      "CoCoUndo.txt line 8: not a journal record; passed over\n",
      "CoCoUndo.txt line 9: not a journal record; passed over\n",
      "CoCoUndo.txt line 10: not a journal record; passed over\n",
      "CoCoUndo.txt line 12: belongs to no run; passed over\n",
      "CoCoUndo.txt line 13: belongs to no run; passed over\n",
  };
  EXPECT_EQ(messages, refused);
}

}  // namespace
