# Makes the Debian package from a build tree (its CPack configuration) for the package tests:
#   cmake -DBUILD_DIR=... -DOUT_DIR=... -DCPACK=... -P make_deb.cmake
# Without dpkg-deb it makes nothing and says so; the package tests then skip.
file(REMOVE_RECURSE "${OUT_DIR}")
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(STATUS "dpkg-deb missing (package dpkg): no package made, the package tests skip")
  return()
endif()
execute_process(COMMAND "${CPACK}" -G DEB -B "${OUT_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
