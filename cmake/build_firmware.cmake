# Builds a firmware tree for a host tree, with that tree's sensor settings.
#   cmake -DSOURCE_DIR=<repo> -DELF=<folder>/Quillon.elf -DJOBS=<n>
#         -DSETTINGS=<NAME=VALUE,...> -DFOR=<the asking tree> [-DSAME_SETTINGS=ON]
#         -P build_firmware.cmake
# A folder without a cache is configured as the firmware preset with those
# settings. A tree configured before keeps its own cache; with SAME_SETTINGS,
# if its settings differ, the build stops naming both, since the host's tests
# would run an image of other settings than the programs they compare it with.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/quillon_settings.cmake)
get_filename_component(binary_dir "${ELF}" DIRECTORY)
string(REPLACE "," ";" wanted "${SETTINGS}")
# The outer make's job server is not handed down to a custom command; without
# its flags the inner build runs with its own job count instead of warning.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
if(NOT EXISTS "${binary_dir}/CMakeCache.txt")
  set(definitions)
  foreach(setting IN LISTS wanted)
    list(APPEND definitions "-DQUILLON_${setting}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} --preset firmware -B "${binary_dir}" ${definitions}
    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
elseif(SAME_SETTINGS)
  set(names)
  foreach(name IN LISTS QUILLON_SETTING_NAMES)
    list(APPEND names QUILLON_${name})
  endforeach()
  load_cache("${binary_dir}" READ_WITH_PREFIX tree_ ${names})
  set(have)
  foreach(setting IN LISTS wanted)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${setting}")
    if(DEFINED tree_QUILLON_${CMAKE_MATCH_1})
      list(APPEND have "${CMAKE_MATCH_1}=${tree_QUILLON_${CMAKE_MATCH_1}}")
    else()
      list(APPEND have "${setting}")
    endif()
  endforeach()
  # Compared as the driver sees them (ON and 1 are one setting).
  quillon_sensor_definitions(want_definitions ${wanted})
  quillon_sensor_definitions(have_definitions ${have})
  set(differences)
  set(host_side)
  set(tree_side)
  foreach(want_setting have_setting want_definition have_definition
          IN ZIP_LISTS wanted have want_definitions have_definitions)
    if(NOT want_definition STREQUAL have_definition)
      list(APPEND differences "QUILLON_${have_setting} in ${binary_dir}, QUILLON_${want_setting} in ${FOR}")
      list(APPEND host_side "-DQUILLON_${want_setting}")
      list(APPEND tree_side "-DQUILLON_${have_setting}")
    endif()
  endforeach()
  if(differences)
    list(JOIN differences "\n  " listed)
    list(JOIN host_side " " host_side)
    list(JOIN tree_side " " tree_side)
    message(FATAL_ERROR "The firmware image's tree has other sensor settings than the tree that tests it:\n"
      "  ${listed}\n"
      "Configure one like the other: cmake -B ${binary_dir} ${host_side}\n"
      "  or: cmake -B ${FOR} ${tree_side}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${binary_dir}" --parallel ${JOBS}
  WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
