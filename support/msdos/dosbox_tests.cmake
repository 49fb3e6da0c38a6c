# SPDX-License-Identifier: MIT
# The DOS program's tests: each runs it in DOSBox (e2e/dosbox/dosbox_test.sh),
# and so do the DOS programs of the platform contract and of the DOS layer's
# own cases.
# The Linux build's program, for the cases that compare or cross lists, and
# the Windows one, run under wine, for lists crossing to Windows.
set(WEXIL_LINUX_PROGRAM "" CACHE FILEPATH "The Linux build's wexil, for the DOS tests that compare with it")
set(WEXIL_WINDOWS_PROGRAM "" CACHE FILEPATH "The Windows build's wexil.exe, for lists crossing to Windows")
find_program(WEXIL_DOSBOX dosbox REQUIRED)
enable_testing()
set(cases usage verify many many-changed missing changed-program short-file tree-refused)
if(WEXIL_LINUX_PROGRAM)
  list(APPEND cases listing cross mask tree-cross list-apart)
else()
  message(WARNING "WEXIL_LINUX_PROGRAM not set: the DOS tests that compare with the Linux build are left out")
endif()
add_test(NAME dosbox.contract COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dosbox/dosbox_test.sh contract
  ${CMAKE_BINARY_DIR}/contract.exe)
# The DOS layer's own cases, on C: and on a FAT floppy. (The contract's
# would fail there: DOSBox's FAT code dates a file it writes 0, which is no
# DOS date.)
add_test(NAME dosbox.layer COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dosbox/dosbox_test.sh contract
  ${CMAKE_BINARY_DIR}/layer.exe)
add_test(NAME dosbox.layer-fat COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dosbox/dosbox_test.sh contract-fat
  ${CMAKE_BINARY_DIR}/layer.exe)
foreach(case IN LISTS cases)
  add_test(NAME dosbox.${case} COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dosbox/dosbox_test.sh ${case}
    ${CMAKE_BINARY_DIR}/wexil.exe "${WEXIL_LINUX_PROGRAM}" "${WEXIL_WINDOWS_PROGRAM}")
endforeach()
