# Warnings for the project's own targets (errors only when DEMOS_WARNINGS_AS_ERRORS is on, as in
# the presets and CI), sanitizers for the whole build, and the Windows run-time linked in
# statically.

# demos_target_warnings(TARGET...): the warnings the project's code must be clean of. Third-party
# code built here (GoogleTest's sources in a cross build) keeps the flags it comes with.
function(demos_target_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # cmake --compile-no-warning-as-error still overrides this.
    set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${DEMOS_WARNINGS_AS_ERRORS})
  endforeach()
endfunction()

# demos_warnings_in_tree(DIRECTORY): demos_target_warnings on every compiled target that DIRECTORY
# and its subdirectories in the source tree define, so that a target added anywhere in the project
# gets them without a call of its own. Directories outside the source tree are third-party.
function(demos_warnings_in_tree directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      demos_target_warnings(${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${subdirectory}" NORMALIZE in_source_tree)
    if(in_source_tree)
      demos_warnings_in_tree(${subdirectory})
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
