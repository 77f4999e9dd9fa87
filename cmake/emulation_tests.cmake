# Tests that run the repaired code itself: the fragment on an emulated CPU
# (Unicorn) and the sample program in DOS (DOSBox). Included from the
# top-level CMakeLists.txt when testing is on.

# Registers a test that reports itself skipped, its name saying which tool
# is missing (ctest lists skipped tests by name only), or stops the
# configure when every test is required.
function(slowtick_skipped_test test_name tool reason)
  slowtick_tool_missing("${test_name}: ${reason}")
  set(name ${test_name}.${tool}-not-found)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "Skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "Skipped: ")
endfunction()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(UNICORN QUIET IMPORTED_TARGET unicorn)
endif()
if(UNICORN_FOUND)
  add_executable(slowtick_emulation_tests src/fragment_emulation_test.cc src/test_files.cc)
  target_link_libraries(slowtick_emulation_tests PRIVATE slowtick_core slowtick_warnings
                        GTest::gtest_main PkgConfig::UNICORN)
  gtest_discover_tests(slowtick_emulation_tests DISCOVERY_TIMEOUT 60)
else()
  slowtick_skipped_test(FragmentEmulation unicorn "the Unicorn CPU emulator was not found (pkg-config unicorn)")
endif()

find_program(NASM nasm)
find_program(DOSBOX dosbox)
if(NOT NASM)
  slowtick_skipped_test(SampleProgram nasm "nasm was not found")
  return()
endif()

# The sample as shipped, and a build whose delay loop reports a fixed pass
# count above the limit, so that it fails on any CPU.
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(SAMPLE_SOURCE ${CMAKE_SOURCE_DIR}/examples/sample.asm)
add_custom_command(OUTPUT ${DOS_DIR}/SAMPLE.COM ${DOS_DIR}/FAST.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}
  COMMAND ${NASM} -f bin -o ${DOS_DIR}/SAMPLE.COM ${SAMPLE_SOURCE}
  COMMAND ${NASM} -f bin -DSIMULATED_FAST_CPU -o ${DOS_DIR}/FAST.COM ${SAMPLE_SOURCE}
  DEPENDS ${SAMPLE_SOURCE}
  VERBATIM)
add_custom_target(dos-samples ALL DEPENDS ${DOS_DIR}/SAMPLE.COM ${DOS_DIR}/FAST.COM)

# The checked-in SAMPLE.COM must be what its source assembles to.
add_test(NAME SampleProgram.MatchesItsSource
  COMMAND ${CMAKE_COMMAND} -E compare_files ${DOS_DIR}/SAMPLE.COM
          ${CMAKE_SOURCE_DIR}/examples/SAMPLE.COM)

if(NOT DOSBOX)
  slowtick_skipped_test(SampleProgram.RunsInDos dosbox "dosbox was not found")
  return()
endif()
# The fast build's repaired result is fixed: the low word of its count
# divided by 55.
set(SAMPLE_RESULT "[0-9]+")
set(FAST_RESULT "42")
foreach(build SAMPLE FAST)
  add_test(NAME SampleProgram.RunsInDos.${build}
    COMMAND ${CMAKE_COMMAND} -DDOSBOX=${DOSBOX} -DSLOWTICK=$<TARGET_FILE:slowtick>
            -DPROGRAM=${DOS_DIR}/${build}.COM -DWORK_DIR=${CMAKE_BINARY_DIR}/dosbox-${build}
            -DREPAIRED_RESULT=${${build}_RESULT} -P ${CMAKE_CURRENT_LIST_DIR}/dosbox_test.cmake)
  set_tests_properties(SampleProgram.RunsInDos.${build} PROPERTIES TIMEOUT 120)
endforeach()

# The tests' own two-segment .EXE, packed by the tests' packers, unpacked
# and repaired by slowtick --unpack, run in DOSBox.
set(TWOSEG_SOURCE ${CMAKE_SOURCE_DIR}/tests/unpack/twoseg.asm)
add_custom_command(OUTPUT ${DOS_DIR}/TWOSEG.EXE
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}
  COMMAND ${NASM} -f bin -o ${DOS_DIR}/TWOSEG.EXE ${TWOSEG_SOURCE}
  DEPENDS ${TWOSEG_SOURCE}
  VERBATIM)
add_custom_target(dos-twoseg ALL DEPENDS ${DOS_DIR}/TWOSEG.EXE)
add_test(NAME UnpackedProgram.RunsInDos
  COMMAND ${CMAKE_COMMAND} -DDOSBOX=${DOSBOX} -DSLOWTICK=$<TARGET_FILE:slowtick>
          -DPACK=$<TARGET_FILE:slowtick_test_pack> -DPROGRAM=${DOS_DIR}/TWOSEG.EXE
          -DWORK_DIR=${CMAKE_BINARY_DIR}/dosbox-unpacked
          -P ${CMAKE_SOURCE_DIR}/tests/unpack/unpack_dosbox_test.cmake)
set_tests_properties(UnpackedProgram.RunsInDos PROPERTIES TIMEOUT 120)
