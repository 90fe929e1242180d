# The installed system: the three programs in bin/, a manual page for each in share/man/man1/,
# and the README, the sysop's guide and the example door directory under share/doc/lyrafon/.
# `cpack -G DEB` in the build tree makes the Debian package of the same files; the package
# tools work out its library dependencies from the programs themselves.
include(GNUInstallDirs)

set(LYRA_PROGRAMS lyrafon portsend notemill)
foreach(program IN LISTS LYRA_PROGRAMS)
  # --version answers with the project's version.
  target_compile_definitions(${program} PRIVATE LYRA_VERSION="${PROJECT_VERSION}")
endforeach()

install(TARGETS ${LYRA_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages are installed compressed, as Debian's policy has them (gzip -9n: the same bytes on
# every build, no name or time stamp inside).
find_program(LYRA_GZIP gzip REQUIRED)
set(LYRA_MANUAL_PAGES)
foreach(program IN LISTS LYRA_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/docs/${program}.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9n <\"$1\" >\"$2\"" ${LYRA_GZIP} ${page} ${compressed}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND LYRA_MANUAL_PAGES ${compressed})
endforeach()
add_custom_target(manual_pages_compressed ALL DEPENDS ${LYRA_MANUAL_PAGES})
install(FILES ${LYRA_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB LYRA_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${LYRA_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lyrafon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lyrafon developers")
set(CPACK_PACKAGE_CONTACT "The Lyrafon developers <lyrafon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that sends AdLib music to ORB terminal callers")
# Lines of the package's long description, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Lyrafon is a BBS door: callers pick an AdLib music file and have it sent to"
  "their ORB terminal. It reads the BBS's drop file (PCBOARD.SYS, DOOR.SYS,"
  "CALLINFO.BBS, DORINFOn.DEF), talks to the caller on a pty, a socket, an"
  "inherited descriptor or a serial line, and keeps a sysop console that can be"
  "watched through a Unix socket on a headless node."
  "."
  "With it come portsend, which sends files unaltered out of a serial line, and"
  "notemill, which runs two outside converters to make ORB music files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # lyrafon_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
