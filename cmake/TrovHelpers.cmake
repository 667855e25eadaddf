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

if(TROV_BUILD_FUZZERS)
  # Everything is instrumented for coverage; only the fuzz targets get the
  # libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TROV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# trov_add_test(name SRCS a.cpp b.cpp [DEPS lib...])
function(trov_add_test name)
  cmake_parse_arguments(T "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${T_SRCS})
  target_link_libraries(${name} PRIVATE trov trov_test_support GTest::gtest GTest::gtest_main ${T_DEPS})
  trov_set_warnings(${name})
  add_dependencies(${name} TrovCoCo)
  # Each case is its own CTest test, so ctest -j spreads them over the cores.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name})
endfunction()
