# SPDX-License-Identifier: MIT
# Part of the install step, for the Debian package only: cpack sets
# WEXIL_DEBIAN_PACKAGE, a plain install skips this. It puts the files in the
# form Debian keeps them: the manual page and the changelogs compressed, the
# licence as a machine-readable copyright file, and the package's own
# changelog (WEXIL_DEBIAN_CHANGELOG) beside the upstream one. lintian is told
# why the program stays unstripped and why the first changelog entry closes
# no bug.
if(WEXIL_DEBIAN_PACKAGE)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(doc "${root}/share/doc/wexil")

  # LICENSE: a title, an empty line, the copyright line, an empty line and
  # the terms, which the copyright file indents by one blank, with "." for
  # an empty line.
  file(READ "${doc}/LICENSE" license)
  if(NOT license MATCHES "^[^\n]+\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not laid out as a title, a copyright line and the terms")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(REPLACE "\n" "\n " terms " ${CMAKE_MATCH_2}")
  string(REPLACE "\n \n" "\n .\n" terms "${terms}")
  file(WRITE "${doc}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: WEXIL\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    "${terms}\n")
  file(REMOVE "${doc}/LICENSE")

  file(RENAME "${doc}/CHANGELOG.md" "${doc}/changelog")
  file(COPY_FILE "${WEXIL_DEBIAN_CHANGELOG}" "${doc}/changelog.Debian")
  execute_process(COMMAND gzip -9nf "${root}/share/man/man1/wexil.1" "${doc}/changelog" "${doc}/changelog.Debian"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${root}/share/lintian/overrides/wexil"
    "# Stripping would break the stamp the program checks at start-up.\n"
    "wexil: unstripped-binary-or-object [usr/bin/wexil]\n"
    "# The package is not uploaded to Debian: there is no ITP bug to close.\n"
    "wexil: initial-upload-closes-no-bugs [usr/share/doc/wexil/changelog.Debian.gz:1]\n")
endif()
