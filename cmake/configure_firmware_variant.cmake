# Configures a firmware variant's tree (firmware_variant.cmake) with the
# definitions its settings file lists.
#   cmake -DSOURCE_DIR=<repo> -DDIR=<variant tree> -DSTAMP=<settings file>
#         -DGENERATOR=<generator> -P configure_firmware_variant.cmake
# The host and asan trees share the variant's tree and may build side by
# side: one configures it at a time, under the lock its builds take
# (build_firmware.cmake), and a tree configured since the settings file was
# last written is left as it is.
cmake_minimum_required(VERSION 3.25)
file(LOCK "${DIR}" DIRECTORY GUARD PROCESS TIMEOUT 900)
if(EXISTS "${DIR}/CMakeCache.txt" AND "${DIR}/CMakeCache.txt" IS_NEWER_THAN "${STAMP}")
  return()
endif()
file(READ "${STAMP}" definitions)
string(STRIP "${definitions}" definitions)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${DIR} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${definitions}
  COMMAND_ERROR_IS_FATAL ANY)
