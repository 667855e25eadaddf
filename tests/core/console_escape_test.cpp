// The console's escaping of text from data. The expected forms come from
// the UTF-8 rules (RFC 3629's table of well-formed sequences) and from the
// code points that terminals act on (C1) or that reorder text (the
// bidirectional controls of UAX #9).
#include <gtest/gtest.h>

#include <string>

#include "core/console_escape.h"

namespace {

// Feeds byte strings to escape_console_text and compares the result exactly. Printable,
// well-formed UTF-8 comes back unchanged, while each byte of a control, a malformed sequence or a
// bidirectional control turns into a backslash, an x and two lower-case hex digits. The second
// argument decides whether a newline passes through; the first test keeps it false and the second
// tries both values.
TEST(ConsoleEscape, ControlsAndMalformedUtf8AreShownAsBytes) {
  const struct {
    // Some literals are split, as in "\x9b" "31mx", because a hex escape would otherwise swallow
    // the hex digits that follow it.
    std::string text;
    // A doubled backslash is visible text, a single one a raw byte. In the row with the letter A,
    // E2 82 is escaped but the E2 82 AC after it stays whole, so decoding resumes at the byte that
    // broke the sequence.
    std::string shown;
    const char* label;
  } rows[] = {
      {"a\x1b[2Jb\x7f", "a\\x1b[2Jb\\x7f", "C0 and DEL, as before"},
      {"caf\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x8e\xae \xd0\x9a", "caf\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x8e\xae \xd0\x9a",
       "printable UTF-8 of two, three and four bytes"},
      {"\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "no-break space, U+FFFD and the last code point stay"},
      {"x\x9b" "31mx", "x\\x9b31mx", "raw C1 byte (CSI)"},
      {"\x80\xbf", "\\x80\\xbf", "stray continuation bytes"},
      {"\xc2\x9b\xc2\x80\xc2\x9f", "\\xc2\\x9b\\xc2\\x80\\xc2\\x9f", "C1 as well-formed UTF-8, both ends"},
      {"\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf", "overlong two-byte forms"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "overlong three-byte form"},
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf", "overlong four-byte form"},
      {"\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf", "encoded surrogates"},
      {"\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80", "past U+10FFFF"},
      {"\xe2\x98", "\\xe2\\x98", "truncated at the end"},
      {"\xe2\x98" "A\xe2\x82\xe2\x82\xac", "\\xe2\\x98A\\xe2\\x82\xe2\x82\xac",
       "truncated before a letter and before a whole character"},
      {"\xfe\xff", "\\xfe\\xff", "bytes that never occur in UTF-8"},
      {"abc\xe2\x80\xaetxt.exe", "abc\\xe2\\x80\\xaetxt.exe", "right-to-left override"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad", "embeddings, pop and the other override"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9", "isolates"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c", "LRM, RLM and ALM"},
      {"\xe2\x80\xa9\xe2\x81\xaa\xe2\x80\x8d", "\xe2\x80\xa9\xe2\x81\xaa\xe2\x80\x8d",
       "neighbours of the bidirectional controls stay"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(core::escape_console_text(r.text, false), r.shown) << r.label;
  }
}

TEST(ConsoleEscape, OnlyMessagesKeepTheirLineEnds) {
  // Only the newline is kept: the carriage return before it is escaped even in a message.
  EXPECT_EQ(core::escape_console_text("a\nb\r\n", true), "a\nb\\x0d\n");
  EXPECT_EQ(core::escape_console_text("a\nb\r\n", false), "a\\x0ab\\x0d\\x0a");
}

}  // namespace
