// Placeholder until this module is built.
#include "archive/zip_reader.h"

namespace archive {
ZipArchive* zip_open(const char*) { return nullptr; }
const ZipEntry* zip_next_entry(ZipArchive*) { return nullptr; }
int zip_read_member(ZipArchive*, const ZipEntry&, uint8_t*) { return kZipReadError; }
void zip_close(ZipArchive* archive) { delete archive; }
void zip_report_error(const char*, const char*, const char*) {}
}  // namespace archive
