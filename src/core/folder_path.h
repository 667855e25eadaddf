// The folder a path lies in, written once for every layer that needs it.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The folder part of `path` without its last separator: "." for a bare
// name, and the root itself for a name at the root ("/x" gives "/"), so the
// result is always a folder that can be listed or compared.
std::string parent_folder(std::string_view path);

// The last name of a path the user typed (a list's file, say), cut at
// either '/' or '\\' whatever the system, as the command line may use both.
std::string_view last_name(std::string_view path);

}  // namespace core
