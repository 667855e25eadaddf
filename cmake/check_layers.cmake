# Fails when a source of folder LAYER includes a header of a program folder
# that LAYER does not link to (ALLOWED), so a wrong-way include breaks the
# build instead of quietly growing a cycle. Both spellings count ("dir/x.h"
# and <dir/x.h>), and so does any include that climbs out with "..", starts
# at the root or is computed by a macro: the layer's include root already
# keeps the plain forms out, but a path relative to the source's own folder
# or an absolute one would walk around it.
#   cmake -DLAYER=scan -DALLOWED="rename;database;..." -DFOLDERS="a;b;..."
#         -DDIR=src/scan -P check_layers.cmake
file(GLOB_RECURSE sources "${DIR}/*.h" "${DIR}/*.hpp" "${DIR}/*.inc" "${DIR}/*.cpp" "${DIR}/*.cc")
set(directive "^[ \t]*#[ \t]*(include|include_next|import)")
set(bad "")
foreach(src IN LISTS sources)
  file(STRINGS "${src}" lines REGEX "${directive}([^A-Za-z_]|$)")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${directive}[^\"<]*[\"<]([^\">]*)[\">]")
      string(APPEND bad "\n  ${src}: ${line}")
      continue()
    endif()
    set(path "${CMAKE_MATCH_2}")
    string(REPLACE "\\" "/" path "${path}")
    if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/" OR path MATCHES "^[A-Za-z]:")
      string(APPEND bad "\n  ${src}: ${line}")
      continue()
    endif()
    if(NOT path MATCHES "^([A-Za-z_]+)/")
      continue()
    endif()
    set(dir "${CMAKE_MATCH_1}")
    if(dir STREQUAL LAYER)
      continue()
    endif()
    list(FIND FOLDERS "${dir}" is_program_folder)
    list(FIND ALLOWED "${dir}" is_allowed)
    if(is_program_folder GREATER -1 AND is_allowed EQUAL -1)
      string(APPEND bad "\n  ${src}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "layer '${LAYER}' may include only itself and: ${ALLOWED}${bad}")
endif()
