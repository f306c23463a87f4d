# SPDX-License-Identifier: MIT
# Renders one manual page as plain text with CR LF line ends, for a Windows user to read in
# Notepad: no bold, underline or overstrike, and any warning of groff's fails the build.
# Usage: cmake -DGROFF=PATH -DPAGE=FILE.1 -DTEXT=FILE.txt -P ManualPageText.cmake
execute_process(
  COMMAND ${GROFF} -ww -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}: status ${status}: ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
