# Warnings (errors only when DEMOS_WARNINGS_AS_ERRORS is on, as in the presets and CI), sanitizers,
# and the Windows run-time linked in statically.
add_compile_options(-Wall -Wextra -Wpedantic)
# Sets each target's COMPILE_WARNING_AS_ERROR; cmake --compile-no-warning-as-error overrides it.
set(CMAKE_COMPILE_WARNING_AS_ERROR ${DEMOS_WARNINGS_AS_ERRORS})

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
  # The .exe files must run with no run-time DLL beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
