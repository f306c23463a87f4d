# SPDX-License-Identifier: MIT
# Cross build of 64-bit x86 Windows console programs with Debian's mingw-w64; the tests run the
# .exe files under 64-bit Wine (Debian's wine64). /usr/bin/wine would pick the 32-bit loader
# whenever wine32 is installed too, so the 64-bit one is named.
set(MINGW_PROCESSOR x86_64)
set(WINE_LOADER /usr/lib/wine/wine64)
set(WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
