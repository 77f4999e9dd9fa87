# Why nothing was found: copies already repaired, and programs whose code a
# packer hides.
if(BUILD_TESTING)
  target_sources(slowtick_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/src/already_repaired_test.cc
    ${PROJECT_SOURCE_DIR}/src/nothing_found_test.cc
    ${PROJECT_SOURCE_DIR}/src/packer_hint_test.cc)
endif()
