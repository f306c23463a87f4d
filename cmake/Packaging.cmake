# SPDX-License-Identifier: MIT
# What cmake --install puts beside the programs, and the packages cpack makes of it: a .deb on
# Linux (cpack -G DEB), a .zip of the three .exe files with a README, the licence and the manual
# pages as text on Windows (cpack -G ZIP).

set(CPACK_PACKAGE_VENDOR "shared_buffer_demos developers")
set(CPACK_PACKAGE_CONTACT "Seed 5984afc1 maintainers <maintainers@users.noreply.c-seed-5984afc1.example>")
set(DEMOS_COPYRIGHT_HOLDER "Seed 5984afc1 maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two threads sharing a five-slot buffer, torn and handed over")
# Lines of at most 79 columns, for the control file's leading blank to keep them in 80.
set(CPACK_PACKAGE_DESCRIPTION
    "Two console programs show two threads sharing a five-slot buffer. unsync_demo
lets them race and prints torn snapshot lines; event_demo hands the buffer back
and forth with two auto-reset events and prints one untorn line per counter
value. snapshot_check reads such a stream, checks it against the rules of
either program and reports what it shows.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The archive holds, at its top, the programs and what a Windows user reads in Notepad: a README
  # of its own (the project's speaks of Linux), the licence and the manual pages, as text with
  # CR LF line ends. The pages are rendered with groff where it is found; a build without it
  # still makes the programs, and the zip's check (.ci/package_zip.sh) fails for want of them.
  set(windows_dir ${PROJECT_BINARY_DIR}/windows)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${windows_dir}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windows_dir}/README.txt ${windows_dir}/LICENSE.txt DESTINATION .)
  find_program(GROFF groff)
  if(GROFF)
    set(page_texts)
    foreach(page unsync_demo event_demo snapshot_check)
      set(text ${windows_dir}/${page}.txt)
      add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DPAGE=${PROJECT_BINARY_DIR}/man/${page}.1
                -DTEXT=${text} -P ${CMAKE_CURRENT_LIST_DIR}/ManualPageText.cmake
        DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/ManualPageText.cmake
        VERBATIM)
      list(APPEND page_texts ${text})
    endforeach()
    add_custom_target(manual_page_texts ALL DEPENDS ${page_texts})
    install(FILES ${page_texts} DESTINATION .)
  else()
    message(STATUS "groff not found: the manual pages are not rendered for the Windows zip")
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  # Debian names allow no '_'.
  set(CPACK_DEBIAN_PACKAGE_NAME shared-buffer-demos)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(DEMOS_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_GENERATOR DEB)

  # The copyright file and the changelog go where Debian keeps a package's documents, the
  # changelog gzipped as the manual pages are.
  set(doc_dir share/doc/${CPACK_DEBIAN_PACKAGE_NAME})
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_dir}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${debian_dir}/changelog.Debian @ONLY)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallGzipped.cmake)
  demos_install_gzipped(debian_changelog ${doc_dir} ${debian_dir}/changelog.Debian)
  install(FILES ${debian_dir}/copyright DESTINATION ${doc_dir})

  # cmake --install --strip, and cpack (CPACK_STRIP_FILES), strip the programs of their symbols;
  # as Debian's dh_strip does, the compiler's .comment goes too: nothing reads it at run time.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program unsync_demo event_demo snapshot_check)
        execute_process(
          COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program_destination}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

include(CPack)
