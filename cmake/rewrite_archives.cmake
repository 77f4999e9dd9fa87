# Run by CPack once it has made its packages (reproducible_packages.cmake):
# reproducible_archive.py rewrites each of them where its bytes would
# otherwise depend on the file system or on whoever builds it.
set(packages ${CPACK_PACKAGE_FILES})
list(FILTER packages INCLUDE REGEX "\\.(zip|ZIP|tar\\.gz|deb)$")
if(packages)
  execute_process(COMMAND ${CPACK_SLOWTICK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_archive.py
                          ${packages}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not rewrite ${packages}")
  endif()
endif()
