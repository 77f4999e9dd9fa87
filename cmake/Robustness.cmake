# Tests of what the real program survives: injected I/O faults, kills,
# concurrent runs, huge files and odd input. They start the built binary and
# use Linux facilities (a preloaded library, /proc, SIGSTOP), so they are
# built on Linux only.
if(BUILD_TESTING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Preloaded into the program to make chosen file calls fail. Never
  # sanitized: it sits in front of the sanitizer's own interceptors.
  add_library(slowtick_fault_shim SHARED src/fault_shim.cc)
  target_compile_options(slowtick_fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(slowtick_fault_shim PRIVATE -fno-sanitize=all)
  target_link_libraries(slowtick_fault_shim PRIVATE slowtick_warnings ${CMAKE_DL_LIBS})

  add_executable(slowtick_robustness_tests
    src/fault_injection_test.cc
    src/robustness_test.cc
    src/test_files.cc
    src/tool_process.cc
  )
  target_link_libraries(slowtick_robustness_tests PRIVATE
    slowtick_core slowtick_warnings GTest::gtest_main)
  target_compile_definitions(slowtick_robustness_tests PRIVATE
    _FILE_OFFSET_BITS=64
    SLOWTICK_BINARY="$<TARGET_FILE:slowtick>"
    SLOWTICK_FAULT_SHIM="$<TARGET_FILE:slowtick_fault_shim>")
  add_dependencies(slowtick_robustness_tests slowtick slowtick_fault_shim)
  gtest_discover_tests(slowtick_robustness_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
