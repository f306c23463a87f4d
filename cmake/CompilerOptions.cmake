# SPDX-License-Identifier: MIT
# The language standard and warnings for the project's own targets (errors only when
# DEMOS_WARNINGS_AS_ERRORS is on, as in the presets and CI), Debian's hardening flags on Linux,
# sanitizers for the whole build, and the Windows run-time linked in statically.

# Debian's hardening flags, as dpkg-buildflags gives them with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (and as lintian expects of a packaged program): a stack
# canary in every function with an array on its stack, glibc's checked string and I/O functions,
# relocations made read-only before main runs, and a position-independent executable. On by
# default for Linux builds without a sanitizer (whose run-time intercepts the same functions), so
# that the release build is what the .deb ships; -DDEMOS_HARDENING=OFF builds the same programs
# without, to measure what the flags cost.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND DEMOS_SANITIZER STREQUAL "")
  set(hardening_default ON)
else()
  set(hardening_default OFF)
endif()
option(DEMOS_HARDENING "Build the project's programs with Debian's hardening flags"
       ${hardening_default})
if(DEMOS_HARDENING)
  include(CheckPIESupported)
  # Makes POSITION_INDEPENDENT_CODE link executables with -pie, not only compile with -fPIE.
  check_pie_supported(LANGUAGES CXX)
endif()

# demos_target_options(TARGET...): what each target of the project's own code is built with,
# called where the target is defined: C++20 without compiler extensions (public, so that what
# links a library compiles its headers as C++20 too), the warnings the code must be clean of,
# and the hardening flags when DEMOS_HARDENING is on.
# Third-party code built here (GoogleTest's sources in a cross build) keeps the flags it comes with.
function(demos_target_options)
  foreach(target IN LISTS ARGN)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # cmake --compile-no-warning-as-error still overrides this.
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF
                                               COMPILE_WARNING_AS_ERROR ${DEMOS_WARNINGS_AS_ERRORS})
    if(DEMOS_HARDENING)
      target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat
                                               -Werror=format-security)
      # glibc checks nothing without optimisation, and warns that it does not; a compiler that
      # defines its own level is overridden.
      set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
      target_compile_options(${target} PRIVATE $<${optimised}:-U_FORTIFY_SOURCE>
                                               $<${optimised}:-D_FORTIFY_SOURCE=2>)
      target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      elseif(type STREQUAL "STATIC_LIBRARY")
        # Linked into executables only: position-independent as an executable is (-fPIE), not
        # as a shared library (-fPIC, which POSITION_INDEPENDENT_CODE gives a library), which
        # reaches even its own globals through the global offset table.
        target_compile_options(${target} PRIVATE -fPIE)
      endif()
    endif()
  endforeach()
endfunction()

# Sanitizers stay global: every object of an instrumented program must be instrumented alike
# (ThreadSanitizer reports false races, or misses real ones, where an inline function from a
# header is compiled with the instrumentation in one object and without it in another), and every
# program that links such an object needs the run-time.
if(DEMOS_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(DEMOS_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT DEMOS_SANITIZER STREQUAL "")
  message(FATAL_ERROR "DEMOS_SANITIZER must be address, thread or empty")
endif()

if(MINGW)
  # The .exe files, the tests' as well, must run with no run-time DLL beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
