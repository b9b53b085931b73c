# Firmware images with other sensor settings, for the host build's tests.
#
# quillon_firmware_variant(<name> SETTINGS NAME=VALUE...)
#   Configures the firmware (arm-none-eabi, MinSizeRel) with the host build's
#   sensor settings, these ones in their place, into
#   build/firmware-variants/<name>-<hash of the settings>, and builds it as
#   part of the host build (target firmware-variant-<name>). Trees with the
#   same settings (host, asan) share the one image, built once. Sets QUILLON_FIRMWARE_VARIANT_<name>
#   to the image's path. The host tree has the arm-none-eabi compiler: its
#   configure stops without one (firmware_image.cmake).
include_guard(GLOBAL)

function(quillon_firmware_variant name)
  cmake_parse_arguments(ARG "" "" "SETTINGS" ${ARGN})
  quillon_sensor_definitions(checked ${ARG_SETTINGS})  # a bad setting stops here

  # Every setting on the command line, so the variant never keeps an old one.
  foreach(setting IN LISTS QUILLON_SETTING_NAMES)
    set(value_${setting} "${QUILLON_${setting}}")
  endforeach()
  foreach(override IN LISTS ARG_SETTINGS)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${override}")
    set(value_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  set(definitions)
  set(settings)
  foreach(setting IN LISTS QUILLON_SETTING_NAMES)
    list(APPEND definitions "-DQUILLON_${setting}=${value_${setting}}")
    list(APPEND settings "${setting}=${value_${setting}}")
  endforeach()
  list(JOIN settings "," settings)

  string(SHA1 settings_hash "${definitions}")
  string(SUBSTRING ${settings_hash} 0 12 settings_hash)
  set(dir ${PROJECT_SOURCE_DIR}/build/firmware-variants/${name}-${settings_hash})
  # Rewritten only when the settings change, so it is what re-runs the configure.
  set(stamp ${dir}.settings)
  file(CONFIGURE OUTPUT ${stamp} CONTENT "${definitions}\n")
  add_custom_command(OUTPUT ${dir}/CMakeCache.txt
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DDIR=${dir} -DSTAMP=${stamp}
            -DGENERATOR=${CMAKE_GENERATOR} -P ${PROJECT_SOURCE_DIR}/cmake/configure_firmware_variant.cmake
    DEPENDS ${stamp} ${PROJECT_SOURCE_DIR}/cmake/configure_firmware_variant.cmake
    COMMENT "firmware variant ${name}: configure"
    VERBATIM)
  # Always run: the variant's own build knows what is out of date. Built as
  # the firmware image is (build_firmware.cmake: the tree exists by now).
  add_custom_target(firmware-variant-${name} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DELF=${dir}/Quillon.elf
            -DJOBS=${QUILLON_FIRMWARE_JOBS} -DSETTINGS=${settings} -DFOR=${CMAKE_BINARY_DIR} -DSAME_SETTINGS=ON
            -P ${PROJECT_SOURCE_DIR}/cmake/build_firmware.cmake
    DEPENDS ${dir}/CMakeCache.txt
    BYPRODUCTS ${dir}/Quillon.elf
    COMMENT "firmware variant ${name}: build"
    VERBATIM)
  set(QUILLON_FIRMWARE_VARIANT_${name} ${dir}/Quillon.elf PARENT_SCOPE)
endfunction()
