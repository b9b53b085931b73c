# Configures the firmware preset's tree if it has no cache yet, then builds it.
#   cmake -DSOURCE_DIR=<repo> -DELF=<image> -DJOBS=<n> -P build_firmware.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(binary_dir "${ELF}" DIRECTORY)
# The outer make's job server is not handed down to a custom command; without
# its flags the inner build runs with its own job count instead of warning.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
# One build of a firmware tree at a time: the host and asan trees share them.
file(LOCK "${binary_dir}" DIRECTORY GUARD PROCESS TIMEOUT 900)
if(NOT EXISTS "${binary_dir}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset firmware
    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${binary_dir}" --parallel ${JOBS}
  WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
