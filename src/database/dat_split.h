// Where a list may be cut so that several parsers read its pieces at once
// and together give exactly what one parser gives. Only the cheap byte work
// lives here: the parsers themselves check every cut (a piece that does not
// end cleanly between two entries sends the whole list to one parser).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace database {

// What a list says before its first entry, when it is safe to repeat in
// front of every piece: an encoding whose bytes '<' and '>' are themselves
// (UTF-8, ASCII, ISO-8859-1), and no internal DTD subset, so no piece misses
// an entity or a default the list declares.
struct DatProlog {
  bool usable = false;
  std::string root;     // the root element's name
  size_t root_end = 0;  // just past the root's start tag
};

// The prolog of a list that begins with `head`; not usable when the root's
// start tag is not within it.
[[nodiscard]] DatProlog dat_read_prolog(std::string_view head);

// Lines the way the parser counts them: "\r\n", "\r" and "\n" each end one.
[[nodiscard]] unsigned long dat_count_lines(std::string_view text);

// The first place in `text` where a start tag `<word` begins, followed by a
// blank, '/' or '>'; npos when there is none.
[[nodiscard]] size_t dat_find_tag(std::string_view text, std::string_view word);

// The threads a list's work of `pieces` pieces is worth (at least 1): one
// for each core no other work holds, and a few even on a busy machine (the
// work is a burst of tens of milliseconds, which a run's start would
// otherwise wait for).
[[nodiscard]] unsigned dat_threads_for(uint64_t pieces);

}  // namespace database
