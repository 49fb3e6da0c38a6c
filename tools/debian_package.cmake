# SPDX-License-Identifier: MIT
# Part of the install step, for the Debian package only: cpack sets
# WEXIL_DEBIAN_PACKAGE, a plain install skips this. Debian keeps manual pages
# compressed, and the program stays unstripped on purpose, since stripping
# would break the stamp it checks at start-up; lintian is told so.
if(WEXIL_DEBIAN_PACKAGE)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  execute_process(COMMAND gzip -9nf "${root}/share/man/man1/wexil.1" COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${root}/share/lintian/overrides/wexil" "wexil: unstripped-binary-or-object\n")
endif()
