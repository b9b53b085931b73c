# The firmware build helper as a host tree calls it (cmake/build_firmware.cmake).
#   -DCASE=new-tree        an empty folder: configured with the settings given
#                          (GAIN=8x here), then built
#   -DCASE=other-settings  a tree configured with GAIN=8x, asked for 16x: refused,
#                          the message naming both trees and both values
#   -DCASE=simulator-only  the same, asked by the simulator's tree (no tests of
#                          the default bytes): built with its own 8x
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(tree ${WORK}/firmware)
set(host ${WORK}/host)
set(defaults GAIN=16x,INTEGRATION_CYCLES=148,THRESHOLD_LOW=2000,THRESHOLD_HIGH=50000,PASS_PAUSE_MS=500,AUTO_RANGE=OFF)
function(build_for settings same_settings)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DELF=${tree}/Quillon.elf -DJOBS=2
      -DSETTINGS=${settings} -DFOR=${host} -DSAME_SETTINGS=${same_settings} -P ${SOURCE_DIR}/cmake/build_firmware.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  set(said "${said}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "new-tree")
  string(REPLACE "GAIN=16x" "GAIN=8x" settings "${defaults}")
  build_for("${settings}" ON)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "expected: a new firmware tree built\n  actual: status ${status}\n${said}")
  endif()
  load_cache(${tree} READ_WITH_PREFIX tree_ QUILLON_GAIN CMAKE_BUILD_TYPE)
  if(NOT tree_QUILLON_GAIN STREQUAL "8x" OR NOT tree_CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" OR NOT EXISTS ${tree}/Quillon.elf)
    message(FATAL_ERROR "expected: QUILLON_GAIN 8x, CMAKE_BUILD_TYPE MinSizeRel, Quillon.elf\n"
      "  actual: QUILLON_GAIN '${tree_QUILLON_GAIN}', CMAKE_BUILD_TYPE '${tree_CMAKE_BUILD_TYPE}', image "
      "${tree}/Quillon.elf")
  endif()
elseif(CASE STREQUAL "other-settings")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset firmware -B ${tree} -DQUILLON_GAIN=8x
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  build_for("${defaults}" ON)
  set(expected "QUILLON_GAIN=8x in ${tree}, QUILLON_GAIN=16x in ${host}")
  string(FIND "${said}" "${expected}" at)
  if(status EQUAL 0 OR at LESS 0 OR EXISTS ${tree}/Quillon.elf)
    message(FATAL_ERROR "expected: refused, naming \"${expected}\", nothing built\n  actual: status ${status}\n${said}")
  endif()
elseif(CASE STREQUAL "simulator-only")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset firmware -B ${tree} -DQUILLON_GAIN=8x
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  build_for("${defaults}" OFF)
  load_cache(${tree} READ_WITH_PREFIX tree_ QUILLON_GAIN)
  if(NOT status EQUAL 0 OR NOT tree_QUILLON_GAIN STREQUAL "8x" OR NOT EXISTS ${tree}/Quillon.elf)
    message(FATAL_ERROR "expected: built with QUILLON_GAIN 8x\n  actual: status ${status}, QUILLON_GAIN "
      "'${tree_QUILLON_GAIN}'\n${said}")
  endif()
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
file(REMOVE_RECURSE "${WORK}")
