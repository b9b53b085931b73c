# A pi-arm64 tree configured with other settings than the defaults: the
# version CPack gives its packages carries them (EXPECTED).
#   -DSOURCE_DIR -DWORK -DEXPECTED
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --preset pi-arm64 -B ${WORK} -DQUILLON_GAIN=8x -DQUILLON_AUTO_RANGE=ON
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --preset pi-arm64 failed:\n${err}")
endif()
include(${WORK}/CPackConfig.cmake)
if(NOT CPACK_PACKAGE_VERSION STREQUAL EXPECTED)
  message(FATAL_ERROR "package version\n  expected: ${EXPECTED}\n  actual: ${CPACK_PACKAGE_VERSION}")
endif()
message(STATUS "package version: ${CPACK_PACKAGE_VERSION}")
file(REMOVE_RECURSE "${WORK}")
