// Set while an image out of an archive is identified, so the rename engine
// renames the archive whole and gives it the archive's own extension.
#pragma once

namespace core {

bool from_archive();
void set_from_archive(bool on);
// ".zip", ".rar" or ".gz", always lower case.
const char* archive_extension();
void set_archive_extension(const char* ext);
void reset_archive_context();

}  // namespace core
