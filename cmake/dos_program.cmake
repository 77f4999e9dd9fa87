# SLOWTICK.EXE: the engine and its dialogue with DOS's own start-up, console
# and file layer. Included by the top-level CMakeLists.txt in a build with
# the toolchain in dos.cmake.
enable_language(ASM)

# The whole program shares one 64 KiB segment with its window.
target_compile_definitions(slowtick_engine PUBLIC SLOWTICK_MAX_BLOCK_SIZE=32768 SLOWTICK_OFFSETS_32)
# Each function and datum in a section of its own, so that the link leaves
# out what DOS never calls: the dialogue's unpacking, say.
target_compile_options(slowtick_engine PRIVATE -ffunction-sections -fdata-sections)

add_executable(slowtick_dos src/dos_start.S src/main_dos.cc src/target_file_dos.cc)
target_link_libraries(slowtick_dos PRIVATE slowtick_engine slowtick_warnings)
target_compile_definitions(slowtick_dos PRIVATE SLOWTICK_DOS)
# DOS loads a file without the MZ signature as a .COM image whatever its
# name, so the flat image is SLOWTICK.EXE, as the usage line names it; an MZ
# header would only add relocations that a single segment does not need.
set_target_properties(slowtick_dos PROPERTIES OUTPUT_NAME SLOWTICK SUFFIX .EXE
                      LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/dos.ld)
target_link_options(slowtick_dos PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/src/dos.ld -Wl,--gc-sections)

# slowtick-VERSION-dos.zip, laid out as a FreeDOS package: the program, the
# manual as DOS text and the package's description.
install(TARGETS slowtick_dos RUNTIME DESTINATION BIN)
install(FILES LICENSE DESTINATION DOC/SLOWTICK RENAME LICENSE.TXT)
string(TIMESTAMP SLOWTICK_DATE "%Y-%m-%d" UTC)
configure_file(docs/slowtick.lsm.in ${PROJECT_BINARY_DIR}/SLOWTICK.LSM @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/SLOWTICK.LSM DESTINATION APPINFO)

find_program(SLOWTICK_MANDOC mandoc)
if(SLOWTICK_MANDOC)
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
