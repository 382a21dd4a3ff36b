# Shared part of the mingw-w64 toolchain files: cross-building Quarry for
# Windows with Debian's mingw-w64 compilers (the POSIX-threads variant, which
# the standard library's threads and mutexes need). The including file sets
# QUARRY_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${QUARRY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARRY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARRY_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARRY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthreads) is linked into every
# program and library, so that nothing beyond Windows' own DLLs and the
# project's platform DLL is needed.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# Tests run under Wine when the build runs on Linux, in a Wine prefix of the
# build folder's own, without Wine's debug output and without its offers to
# install Mono and Gecko.
find_program(QUARRY_WINE wine)
if(QUARRY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${QUARRY_WINE})
endif()
