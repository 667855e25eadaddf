// Placeholder until this module is built.
#include "rename/rename_engine.h"

namespace renaming {
int rename_identified(const char*, const char*) { return 0; }
int make_folder(const std::string&) { return 0; }
void move_to_free_name(const std::string&, const char*) {}
bool next_free_name(std::string*) { return false; }
void move_to_temp_folder(const char*) {}
std::string temp_folder() { return ""; }
void reset_rename_engine() {}
}  // namespace renaming
