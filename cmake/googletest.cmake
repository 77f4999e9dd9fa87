# GoogleTest: the installed library; or, in a cross build, which finds none
# for its target, built from the sources that Debian's libgtest-dev ships.
find_package(GTest)
if(NOT GTest_FOUND AND CMAKE_CROSSCOMPILING)
  find_path(SLOWTICK_GOOGLETEST_SOURCE googletest/CMakeLists.txt PATHS /usr/src/googletest
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(SLOWTICK_GOOGLETEST_SOURCE)
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory(${SLOWTICK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(GTest_FOUND TRUE)
  endif()
endif()
