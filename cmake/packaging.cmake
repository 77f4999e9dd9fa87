# Installation and packages. `cmake --install` puts the program into bin/ and
# its manual page into share/man/man1/; `cpack` in the build folder makes a
# .deb and a .tar.gz on Linux, a .tar.gz on macOS, and a .zip with
# slowtick.exe in the cross build for Windows.
include(GNUInstallDirs)

if(WIN32)
  # A Windows user unpacks the .zip and runs slowtick.exe from where it is.
  install(TARGETS slowtick RUNTIME DESTINATION .)
  install(FILES LICENSE README.md DESTINATION .)
else()
  # The manual page carries the project version, as the banner does.
  configure_file(docs/slowtick.1.in ${PROJECT_BINARY_DIR}/slowtick.1 @ONLY)
  install(TARGETS slowtick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/slowtick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_VENDOR "The slowtick developers")
set(CPACK_PACKAGE_CONTACT "The slowtick developers")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
