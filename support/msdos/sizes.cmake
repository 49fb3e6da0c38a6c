# SPDX-License-Identifier: MIT
# Prints a DOS program's sizes from the linker's map: code, the data
# segment's parts, and the memory DOS must give it.
file(STRINGS ${MAP} lines REGEX "^(__code_size|__image_data_size|__bss_end|__heap_start|__heap_end|__stack_top|__extra_paragraphs) *=|^ *0x[0-9a-f]+ +(__code_size|__image_data_size|__bss_start|__bss_end|__heap_end) ")
foreach(line IN LISTS lines)
  if(line MATCHES "0x([0-9a-f]+) +(__[a-z_]+)")
    math(EXPR value "0x${CMAKE_MATCH_1}")
    set(${CMAKE_MATCH_2} ${value})
  endif()
endforeach()
math(EXPR bss "${__bss_end} - ${__bss_start}")
math(EXPR heap "${__heap_end} - ${__bss_end}")
math(EXPR memory "(256 + ${__code_size} + 65536 + 1023) / 1024")
message(STATUS "${NAME}: code ${__code_size} bytes; data segment 65536 bytes: constants and data ${__image_data_size}, zeroed ${bss}, heap ${heap}, stack 8192; DOS memory needed ${memory} KiB")
