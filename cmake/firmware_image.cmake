# The host build drives the firmware build whose image its tests run: the
# target quillon_firmware configures (once) and builds the firmware preset's
# tree on every build of the host tree, so an edit to any firmware or driver
# source is in the image before ctest runs it. The firmware tree is built with
# this tree's sensor settings (build_firmware.cmake), so both test one build.
set(QUILLON_FIRMWARE_ELF ${PROJECT_SOURCE_DIR}/build/firmware/Quillon.elf
    CACHE FILEPATH "The firmware image the simulator tests run: Quillon.elf in a firmware tree of any folder (built by the quillon_firmware target)")
if(NOT IS_ABSOLUTE "${QUILLON_FIRMWARE_ELF}" OR NOT QUILLON_FIRMWARE_ELF MATCHES "/Quillon\\.elf$")
  message(FATAL_ERROR "QUILLON_FIRMWARE_ELF must be an absolute path ending in /Quillon.elf (the image a "
                      "firmware tree in that folder links), not '${QUILLON_FIRMWARE_ELF}'")
endif()
get_filename_component(_quillon_firmware_dir "${QUILLON_FIRMWARE_ELF}" DIRECTORY)
if(_quillon_firmware_dir STREQUAL CMAKE_BINARY_DIR)
  message(FATAL_ERROR "QUILLON_FIRMWARE_ELF must lie in a folder of its own, not in this tree (${CMAKE_BINARY_DIR})")
endif()

find_program(QUILLON_ARM_GCC arm-none-eabi-gcc)
if(NOT QUILLON_ARM_GCC)
  message(FATAL_ERROR "arm-none-eabi-gcc not found: install the Debian packages gcc-arm-none-eabi "
                      "binutils-arm-none-eabi libnewlib-arm-none-eabi (scripts/install-deps.sh main)")
endif()
find_file(QUILLON_NEWLIB_STDIO stdio.h PATHS /usr/lib/arm-none-eabi/include NO_DEFAULT_PATH)
if(NOT QUILLON_NEWLIB_STDIO)
  message(FATAL_ERROR "newlib for arm-none-eabi not found: install the Debian package libnewlib-arm-none-eabi "
                      "(scripts/install-deps.sh main)")
endif()

# Jobs of a firmware tree's own build (this one and the variants').
cmake_host_system_information(RESULT QUILLON_FIRMWARE_JOBS QUERY NUMBER_OF_LOGICAL_CORES)
if(QUILLON_FIRMWARE_JOBS GREATER 6)
  set(QUILLON_FIRMWARE_JOBS 6)
endif()
quillon_sensor_settings(_quillon_settings)
list(JOIN _quillon_settings "," _quillon_settings)
# A tree of tests refuses an image of other settings; the simulator alone
# (the sim preset) runs whatever image the firmware tree holds.
if(QUILLON_BOARD_SIM_ONLY)
  set(_quillon_same_settings OFF)
else()
  set(_quillon_same_settings ON)
endif()
add_custom_target(quillon_firmware ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DELF=${QUILLON_FIRMWARE_ELF}
          -DJOBS=${QUILLON_FIRMWARE_JOBS} -DSETTINGS=${_quillon_settings} -DFOR=${CMAKE_BINARY_DIR}
          -DSAME_SETTINGS=${_quillon_same_settings} -P ${CMAKE_CURRENT_LIST_DIR}/build_firmware.cmake
  BYPRODUCTS ${QUILLON_FIRMWARE_ELF}
  COMMENT "Firmware image: ${_quillon_firmware_dir} (the firmware preset)"
  VERBATIM)
