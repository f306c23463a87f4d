# Shared by the Windows toolchain files: runs the .exe files under Wine with WINE_LOADER, in a
# prefix of the build's own (made ready by the test fixture wine_prefix before any test runs),
# quiet, and without Mono or Gecko, which console programs need and whose installers would ask.
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wine-prefix)
if(EXISTS ${WINE_LOADER})
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${WINE_PREFIX_DIR} WINEARCH=${WINE_ARCH}
      WINELOADER=${WINE_LOADER} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${WINE_LOADER})
endif()
