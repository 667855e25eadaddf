// Turns an identified image into a file with its canonical name: into the
// rename folder, in place, moved under its own name, or only counted. No
// existing file is ever replaced.
#pragma once

#include <string>

#include "core/image_source.h"
#include "core/options.h"
#include "database/known_roms.h"

namespace renaming {

// 1 when the CRC is known (or in the temporary-folder mode), 0 otherwise.
// A member of an archive renames the archive, under its extension. The
// table counts every copy handled.
int rename_identified(const core::Settings& settings, database::KnownTable& table, const char* crc_text,
                      const char* file_name, const core::ImageSource& source);
// The same for an image already looked up: `row` -1 is an unknown one.
int rename_identified_row(const core::Settings& settings, database::KnownTable& table, int row, const char* file_name,
                          const core::ImageSource& source);

// 1 when the folder exists afterwards; else "Error creating dir" and 0.
int make_folder(const std::string& path);
// Moves `source` to `target`, trying numbered variants while it is taken.
void move_to_free_name(const std::string& target, const char* source);
// The next numbered variant of `path` (X.rom -> X.ro0 ... X.r99); false when
// they are used up.
[[nodiscard]] bool next_free_name(std::string* path);
void move_to_temp_folder(const char* file_name);
// The temporary folder of the temporary-folder mode, ending in a separator.
std::string temp_folder();

void reset_rename_engine();

}  // namespace renaming
