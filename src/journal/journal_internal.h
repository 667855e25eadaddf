// Internal to the journal folder and its tests: reading the journal back,
// the journal of an undo itself, and the test for a move stopped midway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_format.h"

namespace journal {

// The journal of the start folder (the current folder), parsed and indexed.
// False when there is none or it cannot be read; refused lines go to
// `messages`.
[[nodiscard]] bool load_journal(const std::string& absolute_root, std::vector<JournalRecord>* records,
                                JournalIndex* index, std::vector<std::string>* messages);

// Opens the journal for undo `run` of run `of`, writing its header. False
// (with the message shown) when it cannot be written.
[[nodiscard]] bool begin_undo(uint32_t run, uint32_t of, const std::vector<std::string>& args);
// The intent of the undo to move record `record_seq` back: its number, 0
// when nothing was written.
[[nodiscard]] uint32_t note_back(uint32_t record_seq);

// True when `copy` is what a move of `source` left behind before it could
// remove the source: one file under two names (a link whose old name was not
// dropped yet), or on another file system a file with the same bytes.
// Two distinct files on one file system are never that: a move there is a
// rename, which makes no copy.
bool is_leftover_copy(const std::string& source, const std::string& copy);

// True when `source` has a claim to give back, for a preview.
bool has_claim(const std::string& source);

// True when `path` names a file or a folder.
bool path_exists(const std::string& path);

// True when the folder lists `path`'s last name exactly, byte for byte.
bool listed_exactly(const std::string& path);

// True when `a` and `b` are one entry of one folder under two spellings: a
// file system that ignores letter case (Windows') finds "a.rom" and "A.rom"
// alike. Two links of one file are two entries, and so not this.
bool one_entry(const std::string& a, const std::string& b);

}  // namespace journal
