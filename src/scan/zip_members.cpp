// Placeholder until this module is built.
#include "scan/zip_members.h"

namespace scan {
void handle_zip_archive(const char*) {}
void identify_zip_member(archive::ZipArchive**, const archive::ZipEntry&, const char*, bool) {}
void report_refused_archive(int, const char*, bool) {}
}  // namespace scan
