# Warnings that fail the build, sanitizers, and the Windows run-time linked in statically.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)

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
