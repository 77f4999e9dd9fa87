# The DOS package, included by the top-level CMakeLists.txt in a build with the
# toolchain in dos.cmake once src/dos has made SLOWTICK.EXE.

# SLOWTICK.ZIP, named and laid out as FreeDOS names and lays out its packages:
# the program, the manual and the licence as DOS text (CR LF, ASCII) and the
# package's description, which holds the version, so that DOS keeps the
# download's name as it is.
install(TARGETS slowtick_dos RUNTIME DESTINATION BIN)
configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION DOC/SLOWTICK)
include(${CMAKE_CURRENT_LIST_DIR}/switch_table.cmake)
configure_file(docs/slowtick-dos.txt.in ${PROJECT_BINARY_DIR}/SLOWTICK.TXT @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/SLOWTICK.TXT DESTINATION DOC/SLOWTICK)
string(TIMESTAMP SLOWTICK_DATE "%Y-%m-%d" UTC)
include(${CMAKE_CURRENT_LIST_DIR}/contact.cmake)
configure_file(docs/slowtick.lsm.in ${PROJECT_BINARY_DIR}/SLOWTICK.LSM @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/SLOWTICK.LSM DESTINATION APPINFO)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME SLOWTICK)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# DOS shows every name in upper case, so the download's name is that one.
set(CPACK_ARCHIVE_FILE_EXTENSION ZIP)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake)
include(CPack)
