# SPDX-License-Identifier: MIT
# Shared by the two Windows toolchain files, which set MINGW_PROCESSOR (i686 or x86_64),
# WINE_LOADER and WINE_ARCH: Debian's mingw-w64 compilers (POSIX threads flavour) for that
# processor, their sysroot, and Wine to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run the .exe files with WINE_LOADER, in a prefix of the build's own (made ready by the test
# fixture wine_prefix before any test runs), quiet, and without Mono or Gecko, which console
# programs do not need and whose installers would ask. Without address-space randomisation:
# the 64-bit loader is linked at a fixed address below the shared user data that Wine maps at
# 0x7ffe0000, and a heap that a random start placed over that address ended one start in about
# a thousand with status 1 before the program ran ("failed to map the shared user data").
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wine-prefix)
if(EXISTS ${WINE_LOADER})
  set(CMAKE_CROSSCOMPILING_EMULATOR setarch -R env WINEPREFIX=${WINE_PREFIX_DIR}
      WINEARCH=${WINE_ARCH} WINELOADER=${WINE_LOADER} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${WINE_LOADER})
endif()
