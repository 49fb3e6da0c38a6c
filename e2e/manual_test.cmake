# SPDX-License-Identifier: MIT
# Renders the manual page PAGE with groff and with man, as a reader would at
# 80 columns; any warning fails.
execute_process(COMMAND groff -man -ww -z ${PAGE} RESULT_VARIABLE groff_result ERROR_VARIABLE groff_errors)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 man --warnings -l ${PAGE}
                RESULT_VARIABLE man_result OUTPUT_QUIET ERROR_VARIABLE man_errors)
if(NOT groff_result EQUAL 0 OR NOT man_result EQUAL 0 OR groff_errors OR man_errors)
  message(FATAL_ERROR "groff (${groff_result}):\n${groff_errors}\nman (${man_result}):\n${man_errors}")
endif()
