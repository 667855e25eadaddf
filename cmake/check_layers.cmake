# Fails when a source of folder LAYER includes a header of a program folder
# that LAYER does not link to (ALLOWED), so a wrong-way include breaks the
# build instead of quietly growing a cycle.
#   cmake -DLAYER=scan -DALLOWED="rename;database;..." -DFOLDERS="a;b;..."
#         -DDIR=src/scan -P check_layers.cmake
file(GLOB sources "${DIR}/*.h" "${DIR}/*.cpp")
set(bad "")
foreach(src IN LISTS sources)
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*$" "\\1" dir "${line}")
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
