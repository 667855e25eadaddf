# Cross-builds the Windows program from Debian with MinGW-w64 (packages
# g++-mingw-w64-x86-64-posix and libz-mingw-w64-dev); tests run under Wine.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TROV_MINGW_PREFIX x86_64-w64-mingw32)
# The posix flavour: std::thread and friends need its threading model.
set(CMAKE_C_COMPILER ${TROV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TROV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TROV_MINGW_PREFIX}-windres)

# The libraries .ci/mingw_deps builds from Debian's sources sit beside the
# system's MinGW ones.
set(TROV_MINGW_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix)
get_filename_component(TROV_MINGW_DEPS ${TROV_MINGW_DEPS} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${TROV_MINGW_PREFIX} ${TROV_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the target's packages: the build machine's libraries
# must not be taken for the target's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TROV_MINGW_PREFIX}/lib/pkgconfig:${TROV_MINGW_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: the C and C++ runtimes, winpthreads and zlib are
# linked in, so no DLL has to sit beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run the Windows executables under Wine (needed only for the tests).
find_program(TROV_WINE NAMES wine wine64)
if(TROV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TROV_WINE})
endif()
