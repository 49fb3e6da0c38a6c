# SPDX-License-Identifier: MIT
# Installs the build into a fresh PREFIX with --strip and checks that every
# file of INSTALLED_FILES is there, the program byte for byte the stamped one
# the build made (PROGRAM). The installed program's own check is a test of
# its own that uses this prefix.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file IN LISTS INSTALLED_FILES)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
list(GET INSTALLED_FILES 0 program)
file(SHA256 ${PROGRAM} built)
file(SHA256 ${PREFIX}/${program} installed)
if(NOT built STREQUAL installed)
  message(FATAL_ERROR "the installed program differs from the stamped one the build made")
endif()
