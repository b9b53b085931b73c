# The portable TSL2581 driver is one source file. Each build compiles it into
# its own target next to a binding header, TSL2581_binding.h, found in the
# binding folder it names here. That header maps the driver's three bus
# operations (write register, read register, wait) onto the build's device layer.
set(QUILLON_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR}/../driver)
cmake_path(NORMAL_PATH QUILLON_DRIVER_DIR)

# quillon_add_driver(<target> <binding-dir> [FIRMWARE])
#   FIRMWARE: the microcontroller build (I2C_DEV_init, no Read_ID).
function(quillon_add_driver target binding_dir)
  cmake_parse_arguments(ARG "FIRMWARE" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${QUILLON_DRIVER_DIR}/TSL2581.cpp)
  target_include_directories(${target} PUBLIC ${QUILLON_DRIVER_DIR} ${binding_dir})
  if(ARG_FIRMWARE)
    target_compile_definitions(${target} PUBLIC TSL2581_FIRMWARE=1)
  endif()
endfunction()
