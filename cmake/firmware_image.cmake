# The host build drives the firmware build whose image its tests run: the
# target quillon_firmware configures (once) and builds the firmware preset's
# tree on every build of the host tree, so an edit to any firmware or driver
# source is in the image before ctest runs it.
set(QUILLON_FIRMWARE_ELF ${PROJECT_SOURCE_DIR}/build/firmware/Quillon.elf
    CACHE FILEPATH "The firmware image the simulator tests run (built by the quillon_firmware target)")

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
add_custom_target(quillon_firmware ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DELF=${QUILLON_FIRMWARE_ELF}
          -DJOBS=${QUILLON_FIRMWARE_JOBS} -P ${CMAKE_CURRENT_LIST_DIR}/build_firmware.cmake
  BYPRODUCTS ${QUILLON_FIRMWARE_ELF}
  COMMENT "Firmware image: build/firmware (the firmware preset)"
  VERBATIM)
