# Static analysis of src/, fuzz/ and tests/cli/ with the checks in
# .clang-tidy and the suppressions in .cppcheck-suppressions. clang-tidy looks
# at the files that this build compiles (from compile_commands.json).
find_program(SLOWTICK_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
find_program(SLOWTICK_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
find_program(SLOWTICK_CPPCHECK NAMES cppcheck)
if(NOT (SLOWTICK_RUN_CLANG_TIDY AND SLOWTICK_CLANG_TIDY AND SLOWTICK_CPPCHECK))
  slowtick_tool_missing("the static analysis needs clang-tidy (with run-clang-tidy) and cppcheck")
endif()
if(SLOWTICK_RUN_CLANG_TIDY AND SLOWTICK_CLANG_TIDY)
  add_test(NAME clang_tidy
    COMMAND ${SLOWTICK_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${SLOWTICK_CLANG_TIDY}
            -p ${CMAKE_BINARY_DIR} "${CMAKE_SOURCE_DIR}/(src|fuzz|tests/cli)/.*\\.cc$")
  set_tests_properties(clang_tidy PROPERTIES LABELS static_analysis TIMEOUT 900)
endif()
if(SLOWTICK_CPPCHECK)
  add_test(NAME cppcheck
    COMMAND ${SLOWTICK_CPPCHECK} --quiet --error-exitcode=1 --std=c++20 --language=c++
            --enable=warning,style,performance,portability --inline-suppr
            --suppressions-list=${CMAKE_SOURCE_DIR}/.cppcheck-suppressions
            --library=googletest -I ${CMAKE_SOURCE_DIR}/src
            ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests/cli)
  set_tests_properties(cppcheck PROPERTIES LABELS static_analysis TIMEOUT 900)
endif()
