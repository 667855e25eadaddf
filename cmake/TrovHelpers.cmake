# Shared build helpers: warnings, sanitizers and test registration.

function(trov_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wshadow)
    if(TROV_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

include(GoogleTest)

# trov_add_layer(name SRCS a.cpp ... [DEPS lower ...]) makes the static
# library trov_<name> of folder src/<name>, linked to the layers below it. A
# layer may include the headers of the folders it reaches through DEPS (and
# of no others), and call nothing else of the program; three checks hold it:
# - its include root, layer-roots/<name> in the build folder, holds links to
#   those folders only, so "scan/walker.h" or <scan/walker.h> does not
#   compile in core;
# - check_layers.cmake, on every build, refuses the spellings a root cannot
#   stop ("../scan/walker.h", absolute and computed paths) with a message
#   that says which layers may be included;
# - trov_<name>_links links the layer's objects alone with the layers it
#   declares, so a function of a higher layer reached through a bare
#   declaration is an undefined reference, reported by check_layer_links.cmake.
# The tests and fuzz targets link trov_app, whose root holds every folder.
function(trov_add_layer name)
  cmake_parse_arguments(L "" "" "SRCS;DEPS" ${ARGN})
  add_library(trov_${name} STATIC ${L_SRCS})
  set(allowed "")
  foreach(dep IN LISTS L_DEPS)
    target_link_libraries(trov_${name} PUBLIC trov_${dep})
    get_property(below GLOBAL PROPERTY TROV_LAYER_REACH_${dep})
    list(APPEND allowed ${dep} ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)

  # Rebuilt at every configure, so a changed DEPS list takes effect (the
  # removal takes the links, not the folders they point to).
  set(root ${PROJECT_BINARY_DIR}/layer-roots/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(dir IN LISTS name allowed)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(trov_${name} PUBLIC ${root})
  set_property(GLOBAL PROPERTY TROV_LAYER_REACH_${name} "${allowed}")
  set_property(GLOBAL APPEND PROPERTY TROV_LAYERS ${name})
  trov_set_warnings(trov_${name})

  # Runs on every build (it reads a few dozen small files), so a new header
  # or an edited include is checked without a list of headers to keep.
  add_custom_target(trov_${name}_layer
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} "-DALLOWED=${allowed}"
            "-DFOLDERS=${TROV_FOLDERS}" -DDIR=${CMAKE_CURRENT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of layer ${name}"
    VERBATIM)
  add_dependencies(trov_${name} trov_${name}_layer)

  # The layer's own objects, not its archive, so every one of them is linked
  # and must find what it calls below it. The linker's command goes through
  # the launcher, which puts the layer rule above the linker's complaint.
  add_executable(trov_${name}_links ${PROJECT_SOURCE_DIR}/cmake/layer_links_main.cpp
                 $<TARGET_OBJECTS:trov_${name}>)
  target_link_libraries(trov_${name}_links PRIVATE trov_${name})
  string(REPLACE ";" "," allowed_words "${allowed}")
  set_property(TARGET trov_${name}_links PROPERTY RULE_LAUNCH_LINK
    "\"${CMAKE_COMMAND}\" -DLAYER=${name} -DALLOWED=${allowed_words} -P \"${PROJECT_SOURCE_DIR}/cmake/check_layer_links.cmake\" --")
endfunction()

if(TROV_BUILD_FUZZERS)
  # Everything is instrumented for coverage; only the fuzz targets get the
  # libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TROV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The program and its libraries are what the sanitizers check; the tests'
# own code (TROV_TEST_CODE) is left uninstrumented, which makes the build of
# the test files, mostly GoogleTest's templates, four times faster.
if(TROV_SANITIZE)
  set(trov_checked "$<NOT:$<BOOL:$<TARGET_PROPERTY:TROV_TEST_CODE>>>")
  add_compile_options("$<${trov_checked}:-fsanitize=address,undefined>" "$<${trov_checked}:-fno-omit-frame-pointer>"
                      "$<${trov_checked}:-fno-sanitize-recover=undefined>")
  add_link_options(-fsanitize=address,undefined)
endif()

# What every target of test code gets. It is compiled for build time, not
# run time: it mostly waits on files and child processes, and the code under
# test keeps the build's own optimisation. GoogleTest's header, the bulk of
# every test file, is parsed once per target. Under the sanitizers the test
# code itself stays uninstrumented (see above) and learns so from
# TROV_SANITIZED, since the compiler no longer tells it.
function(trov_test_code target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <map>)
  set_target_properties(${target} PROPERTIES TROV_TEST_CODE ON)
  if(TROV_SANITIZE)
    target_compile_definitions(${target} PRIVATE TROV_SANITIZED=1)
  endif()
endfunction()

# trov_add_test(name SRCS a.cpp b.cpp [DEPS lib...])
function(trov_add_test name)
  cmake_parse_arguments(T "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${T_SRCS})
  target_link_libraries(${name} PRIVATE trov trov_test_support GTest::gtest GTest::gtest_main ${T_DEPS})
  trov_set_warnings(${name})
  trov_test_code(${name})
  add_dependencies(${name} TrovCoCo)
  # Each case is its own CTest test, so ctest -j spreads them over the cores.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ${TROV_TEST_PROPERTIES})
endfunction()
