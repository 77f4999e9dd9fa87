# The DOS package, included by the top-level CMakeLists.txt in a build with the
# toolchain in dos.cmake once src/dos has made SLOWTICK.EXE.

# slowtick-VERSION-dos.zip, laid out as a FreeDOS package: the program, the
# manual as DOS text and the package's description.
install(TARGETS slowtick_dos RUNTIME DESTINATION BIN)
install(FILES LICENSE DESTINATION DOC/SLOWTICK RENAME LICENSE.TXT)
string(TIMESTAMP SLOWTICK_DATE "%Y-%m-%d" UTC)
configure_file(docs/slowtick.lsm.in ${PROJECT_BINARY_DIR}/SLOWTICK.LSM @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/SLOWTICK.LSM DESTINATION APPINFO)

find_program(SLOWTICK_MANDOC mandoc)
if(SLOWTICK_MANDOC)
  include(${CMAKE_CURRENT_LIST_DIR}/switch_table.cmake)
  configure_file(docs/slowtick.1.in ${PROJECT_BINARY_DIR}/slowtick.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/SLOWTICK.TXT
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${SLOWTICK_MANDOC} -DPAGE=${PROJECT_BINARY_DIR}/slowtick.1
            -DTEXT=${PROJECT_BINARY_DIR}/SLOWTICK.TXT -P ${PROJECT_SOURCE_DIR}/cmake/dos_manual.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/slowtick.1 ${PROJECT_SOURCE_DIR}/cmake/dos_manual.cmake
    VERBATIM)
  add_custom_target(dos_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/SLOWTICK.TXT)
  install(FILES ${PROJECT_BINARY_DIR}/SLOWTICK.TXT DESTINATION DOC/SLOWTICK)
else()
  message(WARNING "mandoc was not found: the DOS package goes without its manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME slowtick-${PROJECT_VERSION}-dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake)
include(CPack)
