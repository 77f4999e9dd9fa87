# Tests of what the real program survives: injected I/O faults, kills,
# concurrent runs, huge files and odd input. They start the built binary and
# use Linux facilities (a preloaded library, /proc, SIGSTOP), so they are
# built on Linux only.
if(BUILD_TESTING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Preloaded into the program to make chosen file calls fail. Never
  # sanitized: it sits in front of the sanitizer's own interceptors.
  add_library(slowtick_fault_shim SHARED tests/cli/fault_shim.cc)
  target_compile_options(slowtick_fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(slowtick_fault_shim PRIVATE -fno-sanitize=all)
  target_link_libraries(slowtick_fault_shim PRIVATE slowtick_warnings ${CMAKE_DL_LIBS})

  target_sources(slowtick_tests PRIVATE tests/cli/fault_injection_test.cc tests/cli/robustness_test.cc
                 tests/cli/unpack_test.cc)
  target_compile_definitions(slowtick_tests PRIVATE
    _FILE_OFFSET_BITS=64
    SLOWTICK_FAULT_SHIM="$<TARGET_FILE:slowtick_fault_shim>")
  add_dependencies(slowtick_tests slowtick_fault_shim)

  # The long series of races and kills, apart so that they carry the label.
  add_executable(slowtick_slow_tests tests/cli/replace_race_test.cc tests/cli/tool_process.cc
                 src/test_files.cc src/test_packers.cc)
  target_link_libraries(slowtick_slow_tests PRIVATE slowtick_unpack slowtick_warnings
                        GTest::gtest_main)
  target_compile_definitions(slowtick_slow_tests PRIVATE
    _FILE_OFFSET_BITS=64
    SLOWTICK_BINARY="${SLOWTICK_TESTED_PROGRAM}"
    SLOWTICK_FAULT_SHIM="$<TARGET_FILE:slowtick_fault_shim>")
  add_dependencies(slowtick_slow_tests slowtick slowtick_fault_shim)
  gtest_discover_tests(slowtick_slow_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS slow)
endif()

# Differential fuzzing of the scan. With Clang it is a libFuzzer binary, and
# the test fuzzes for a bounded time from the seed corpus in fuzz/corpus
# (the inputs it finds go to the build tree). Other compilers build the same
# target with a plain main that replays the seed corpus.
if(BUILD_TESTING)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The engine is compiled into the fuzzer itself, so that libFuzzer sees
    # its coverage.
    get_target_property(slowtick_engine_sources slowtick_engine SOURCES)
    add_executable(slowtick_scan_fuzzer fuzz/scan_fuzzer.cc ${slowtick_engine_sources})
    target_include_directories(slowtick_scan_fuzzer PRIVATE src)
    target_compile_definitions(slowtick_scan_fuzzer PRIVATE
      $<TARGET_PROPERTY:slowtick_engine,COMPILE_DEFINITIONS>)
    target_compile_options(slowtick_scan_fuzzer PRIVATE
      $<TARGET_PROPERTY:slowtick_engine,COMPILE_OPTIONS> -fsanitize=fuzzer)
    target_link_options(slowtick_scan_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(slowtick_scan_fuzzer PRIVATE slowtick_warnings)
    set(SLOWTICK_FUZZ_FINDS ${CMAKE_BINARY_DIR}/fuzz-corpus)
    file(MAKE_DIRECTORY ${SLOWTICK_FUZZ_FINDS})
    add_test(NAME scan_fuzzer
      COMMAND slowtick_scan_fuzzer -max_total_time=60 -print_final_stats=1
              -artifact_prefix=${CMAKE_BINARY_DIR}/
              ${SLOWTICK_FUZZ_FINDS} ${CMAKE_SOURCE_DIR}/fuzz/corpus)
    set_tests_properties(scan_fuzzer PROPERTIES LABELS fuzz TIMEOUT 300)
  else()
    add_executable(slowtick_scan_fuzzer fuzz/scan_fuzzer.cc fuzz/replay_main.cc)
    target_link_libraries(slowtick_scan_fuzzer PRIVATE slowtick_engine slowtick_warnings)
    add_test(NAME scan_fuzzer_corpus
      COMMAND slowtick_scan_fuzzer ${CMAKE_SOURCE_DIR}/fuzz/corpus)
  endif()

  # Each unpacker on whole files, the same way, seeded with files that the
  # tests' packers made (fuzz/corpus_lzexe, fuzz/corpus_exepack).
  foreach(format IN ITEMS lzexe exepack)
    set(fuzzer slowtick_${format}_fuzzer)
    set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus_${format})
    if(format STREQUAL "lzexe")
      set(function UnpackLzexe)
    else()
      set(function UnpackExepack)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      add_executable(${fuzzer} fuzz/unpack_fuzzer.cc src/mz_header.cc src/unpack_${format}.cc)
      target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      set(finds ${CMAKE_BINARY_DIR}/fuzz-corpus-${format})
      file(MAKE_DIRECTORY ${finds})
      add_test(NAME ${format}_fuzzer
        COMMAND ${fuzzer} -max_total_time=60 -print_final_stats=1
                -artifact_prefix=${CMAKE_BINARY_DIR}/${format}- ${finds} ${seeds})
      set_tests_properties(${format}_fuzzer PROPERTIES LABELS fuzz TIMEOUT 300)
    else()
      add_executable(${fuzzer} fuzz/unpack_fuzzer.cc fuzz/replay_main.cc src/mz_header.cc
                     src/unpack_${format}.cc)
      add_test(NAME ${format}_fuzzer_corpus COMMAND ${fuzzer} ${seeds})
    endif()
    target_include_directories(${fuzzer} PRIVATE src)
    target_compile_definitions(${fuzzer} PRIVATE UNPACK_FUNCTION=${function})
    target_link_libraries(${fuzzer} PRIVATE slowtick_warnings)
  endforeach()
endif()

# Static analysis of src/, fuzz/ and tests/cli/ with the checks in
# .clang-tidy and the suppressions in .cppcheck-suppressions. clang-tidy looks
# at the files that this build compiles (from compile_commands.json).
if(BUILD_TESTING)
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
endif()
