// Name forms: separator, Joliet (63) and XBOX FATX (42) limits.
#pragma once

#include <string>

#include "core/options.h"

namespace renaming {

void apply_name_forms(const core::Settings::NameForms& forms, std::string* name);
void apply_separator(const core::Settings::NameForms& forms, std::string* name);
std::string joliet_form(const std::string& name);
std::string fatx_form(const std::string& name);
void merge_bracket_groups(std::string* name);

}  // namespace renaming
