// Name tests shared by the walker, the archive handlers and the rename engine.
#pragma once

#include <string_view>

namespace core {

// True when `name` ends (case-insensitively) in one of the extensions of
// `list`, written one after another such as ".rom.ccc"; a lone "." segment
// matches every name.
bool matches_ext_list(const char* list, const char* name);

// Where the name's extension begins (the last dot, not in first position),
// or the fixed text "." when it has none. Never written to.
const char* find_extension(const char* name);

// The same extension as a piece of the name ("" when it has none), and the
// name without it: what listings and new names are made of.
std::string_view name_extension(std::string_view name);
std::string_view name_stem(std::string_view name);

}  // namespace core
