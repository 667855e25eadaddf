// What a terminal may be shown of text that came from data (names, lines of
// files): anything a terminal could take for a command, or that could make
// the line read differently than it is stored, is shown as \xNN of its
// bytes, two lower-case hex digits each:
//  - C0 controls and DEL (0x00-0x1F, 0x7F);
//  - bytes that are not well-formed UTF-8: raw C1 bytes (0x9B is CSI on many
//    terminals), stray continuation bytes, overlong and truncated sequences,
//    encoded surrogates, code points past U+10FFFF;
//  - well-formed code points that are controls themselves: C1 (U+0080-U+009F)
//    and the bidirectional marks, embeddings, overrides and isolates
//    (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which reorder
//    what a reader sees.
// Printable UTF-8 stays as it is, so names in any script read naturally.
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` as the console shows it; with `keep_line_ends` a "\n" stays a line
// end, otherwise it is escaped like every other control byte.
std::string escape_console_text(std::string_view text, bool keep_line_ends);

}  // namespace core
