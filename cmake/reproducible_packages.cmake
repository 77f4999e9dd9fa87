# Included before include(CPack). CPack dates every file in its packages by
# SOURCE_DATE_EPOCH when that is set, and sorts the files of a .deb; but a
# .tar.gz or .zip takes its order from the file system and its owner from
# whoever builds it, and a .deb's Installed-Size comes from the file system's
# sizes, so rewrite_archives.cmake mends them once CPack has made them.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(CPACK_SLOWTICK_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/rewrite_archives.cmake)
else()
  message(STATUS "Skipped: without python3 the packages depend on the file system they are made on")
endif()
