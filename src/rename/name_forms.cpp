// Placeholder until this module is built.
#include "rename/name_forms.h"

namespace renaming {
void apply_name_forms(std::string*) {}
void apply_separator(std::string*) {}
std::string joliet_form(const std::string& name) { return name; }
std::string fatx_form(const std::string& name) { return name; }
void merge_bracket_groups(std::string*) {}
}  // namespace renaming
