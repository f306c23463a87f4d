# SPDX-License-Identifier: MIT
# Files that Debian installs compressed (manual pages, the package's changelog), gzipped in the
# build tree and installed from there.
include_guard(GLOBAL)
find_program(GZIP gzip REQUIRED)

# demos_install_gzipped(TARGET DESTINATION FILE...): gzips each FILE beside itself as FILE.gz, by
# the build's target TARGET, and installs the .gz files in DESTINATION. gzip -n leaves the name
# and time out of the header, so that a rebuild makes the same bytes.
function(demos_install_gzipped target destination)
  set(gzipped)
  foreach(file IN LISTS ARGN)
    get_filename_component(directory ${file} DIRECTORY)
    get_filename_component(name ${file} NAME)
    add_custom_command(
      OUTPUT ${file}.gz
      COMMAND ${GZIP} -9n --force --keep ${name}
      DEPENDS ${file}
      WORKING_DIRECTORY ${directory}
      VERBATIM)
    list(APPEND gzipped ${file}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${gzipped})
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()
