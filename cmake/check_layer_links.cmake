# Runs the link of a layer's check program (the words after --) and, when it
# fails, says first which layers LAYER may call (ALLOWED, comma-separated):
# an undefined reference there is a call into a layer it does not declare.
#   cmake -DLAYER=core -DALLOWED=platform -P check_layer_links.cmake -- c++ ...
set(command "")
set(after_dashes OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes ON)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  string(REPLACE "," ";" ALLOWED "${ALLOWED}")
  message(FATAL_ERROR "layer '${LAYER}' may link only itself and: ${ALLOWED}\n${out}")
endif()
