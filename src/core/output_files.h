// Naming, placing and opening of every output file. Names containing ".db"
// live in the program folder; all others in the start folder with ".txt"
// added, falling back to the home folder with a notice.
#pragma once

#include <cstdio>
#include <string>

namespace core {

// Opens an output file by base name and fopen mode; null when it cannot.
std::FILE* open_output_file(const char* name, const char* mode);
// Closes a long-lived output file if it is open and forgets it.
void close_output_file(std::FILE** file);

// The path open_output_file would try first for `name`.
std::string output_file_path(const char* name);

const char* scan_listing_name();  // CoCoScan
const char* dupes_name();         // CoCoDupes
const char* ren_name();           // CoCoRen
const char* have_name();          // CoCoHave
const char* miss_name();          // CoCoMiss
const char* log_name();           // CoCoLog
const char* msgs_name();          // CoCoMsgs

}  // namespace core
