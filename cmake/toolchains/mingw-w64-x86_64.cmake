# Cross build of 64-bit x86 Windows console programs with Debian's mingw-w64 (POSIX threads
# flavour); the tests run the .exe files under 64-bit Wine (Debian's wine64). /usr/bin/wine
# would pick the 32-bit loader whenever wine32 is installed too, so the 64-bit one is named.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(WINE_LOADER /usr/lib/wine/wine64)
set(WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
