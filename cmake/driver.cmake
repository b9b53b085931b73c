# The portable TSL2581 driver is one source file. Each build compiles it into
# its own target next to a binding header, TSL2581_binding.h, found in the
# binding folder it names here. That header maps the driver's three bus
# operations (write register, read register, wait) onto the build's device layer.
set(QUILLON_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR}/../driver)
cmake_path(NORMAL_PATH QUILLON_DRIVER_DIR)

include(${CMAKE_CURRENT_LIST_DIR}/quillon_settings.cmake)

# quillon_add_driver(<target> <binding-dir> [FIRMWARE] [DRIVER_ONLY] [RUN_TIME_SETTINGS] [SETTINGS NAME=VALUE...])
#   FIRMWARE: the microcontroller build (I2C_DEV_init, no Read_ID).
#   DRIVER_ONLY: without the programs' set-up and recovery routine
#   (sensor_routine.cpp), which needs the binding's DEV_Bus_Failed; and so
#   without auto-range, which that routine runs.
#   RUN_TIME_SETTINGS: a Linux program, whose gain, integration time and
#   auto-range come from its command line; the build's settings are the defaults.
#   SETTINGS: sensor settings of this target in place of the cache options
#   (see quillon_settings.cmake).
function(quillon_add_driver target binding_dir)
  cmake_parse_arguments(ARG "FIRMWARE;DRIVER_ONLY;RUN_TIME_SETTINGS" "" "SETTINGS" ${ARGN})
  target_sources(${target} PRIVATE ${QUILLON_DRIVER_DIR}/TSL2581.cpp)
  set(settings ${ARG_SETTINGS})
  if(ARG_DRIVER_ONLY)
    list(APPEND settings AUTO_RANGE=OFF)
  else()
    target_sources(${target} PRIVATE ${QUILLON_DRIVER_DIR}/sensor_routine.cpp)
  endif()
  quillon_sensor_definitions(definitions ${settings})
  # The version a program reports: the project's, with its settings' suffix.
  quillon_build_version(version ${settings})
  target_compile_definitions(${target} PUBLIC ${definitions} QUILLON_BUILD_VERSION="${version}")
  target_include_directories(${target} PUBLIC ${QUILLON_DRIVER_DIR} ${binding_dir})
  if(ARG_RUN_TIME_SETTINGS)
    target_compile_definitions(${target} PUBLIC QUILLON_RUN_TIME_SETTINGS=1)
  endif()
  if(ARG_FIRMWARE)
    target_compile_definitions(${target} PUBLIC TSL2581_FIRMWARE=1)
  endif()
endfunction()
