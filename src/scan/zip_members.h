// The image inside a ZIP archive.
#pragma once

#include "archive/zip_reader.h"

namespace scan {

void handle_zip_archive(const char* name);
// Unpacks one member into the image buffer and identifies it. With
// `close_first` the archive is closed (and *archive cleared) before that.
// A member whose size no image can have is passed to the identifier without
// being unpacked; when the read fails the archive is left open for the
// caller to close.
void identify_zip_member(archive::ZipArchive** archive, const archive::ZipEntry& entry,
                         const char* name, bool close_first);
// Why an archive with several images or a program file is left alone.
void report_refused_archive(int image_count, const char* name, bool has_exe);

}  // namespace scan
