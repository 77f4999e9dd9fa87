# Installation and packages. `cmake --install` puts the program into bin/ and
# its manual page into share/man/man1/; `cpack` in the build folder makes a
# .deb and a .tar.gz on Linux, a .tar.gz on macOS, and a .zip with
# slowtick.exe in the cross build for Windows.
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/contact.cmake)
set(CPACK_PACKAGE_VENDOR "The slowtick developers")
# "Copyright (c) YEAR HOLDER" from the license, for the notices that repeat it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SLOWTICK_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" SLOWTICK_COPYRIGHT "${SLOWTICK_COPYRIGHT}")
# Honours SOURCE_DATE_EPOCH, so that a release build dates its changelog by
# the commit.
string(TIMESTAMP SLOWTICK_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Without it, the folders in the packages would take their modes from the
# umask of whoever builds them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A Windows user unpacks the .zip and runs slowtick.exe from where it is.
  install(TARGETS slowtick RUNTIME DESTINATION .)
  install(FILES LICENSE README.md DESTINATION .)
else()
  # Debian's way, which every other system's man and tar read as well: the
  # manual page and the changelog compressed by `gzip -9n`, which stores no
  # name or time, and the license in the machine-readable copyright format.
  find_program(SLOWTICK_GZIP gzip REQUIRED)
  function(slowtick_gzip source target)
    execute_process(COMMAND ${SLOWTICK_GZIP} -9nc ${source} OUTPUT_FILE ${target}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
  endfunction()
  # The manual page carries the project version, as the banner does, and
  # the switches of the table that the help comes from.
  include(${CMAKE_CURRENT_LIST_DIR}/switch_table.cmake)
  configure_file(docs/slowtick.1.in ${PROJECT_BINARY_DIR}/slowtick.1 @ONLY)
  slowtick_gzip(${PROJECT_BINARY_DIR}/slowtick.1 ${PROJECT_BINARY_DIR}/slowtick.1.gz)
  configure_file(docs/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  slowtick_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  # Each line of the license indented by one blank, an empty one as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines REGEX "^Permission" LIMIT_COUNT 1)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(FIND "${license}" "${license_lines}" permission_at)
  string(SUBSTRING "${license}" ${permission_at} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " SLOWTICK_LICENSE_TEXT " ${license}")
  configure_file(docs/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

  install(TARGETS slowtick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/slowtick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_CONTACT "${SLOWTICK_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION [=[
slowtick repairs old 16-bit DOS programs, overlays and compiled units that
stop at start with "Runtime error 200" on a fast processor, where their delay
calibration divides a loop count by a division that overflows. It finds every
copy of that routine's code in a file or a whole disk image and rewrites
three bytes of each, in place, so that the division can no longer fault.

A repaired program starts again, in DOSBox and other emulators as on fast
PCs, but its timed waits run shorter than intended.]=])
set(CPACK_STRIP_FILES ON)
# The description has quotes, which CPackConfig.cmake must keep as they are.
set(CPACK_VERBATIM_VARIABLES ON)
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

include(${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake)
include(CPack)
