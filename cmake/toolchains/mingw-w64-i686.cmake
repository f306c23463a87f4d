# SPDX-License-Identifier: MIT
# Cross build of 32-bit x86 Windows console programs with Debian's mingw-w64; the tests run the
# .exe files under 32-bit Wine (Debian's wine32:i386).
set(MINGW_PROCESSOR i686)
set(WINE_LOADER /usr/lib/wine/wine)
set(WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
