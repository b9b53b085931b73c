# The sensor settings of a build, as cache options. Every target that compiles
# the driver gets them as definitions (quillon_add_driver), so the firmware and
# both Linux programs program the sensor and scale its counts alike.
#
#   QUILLON_GAIN                1x | 8x | 16x | 111x          (ANALOG register)
#   QUILLON_INTEGRATION_CYCLES  1..255, TIMING = 256 - cycles; 2.7 ms a cycle
#   QUILLON_THRESHOLD_LOW/HIGH  firmware interrupt thresholds, raw channel-0 counts
#   QUILLON_PASS_PAUSE_MS       pause between passes, 0..60000
#   QUILLON_AUTO_RANGE          step gain and integration time with the light
include_guard(GLOBAL)

set(QUILLON_GAIN "16x" CACHE STRING "Sensor gain: 1x, 8x, 16x or 111x")
set_property(CACHE QUILLON_GAIN PROPERTY STRINGS 1x 8x 16x 111x)
set(QUILLON_INTEGRATION_CYCLES "148" CACHE STRING "Integration cycles of 2.7 ms, 1..255 (TIMING = 256 - cycles)")
set(QUILLON_THRESHOLD_LOW "2000" CACHE STRING "Firmware low interrupt threshold, raw channel-0 count 0..65535")
set(QUILLON_THRESHOLD_HIGH "50000" CACHE STRING "Firmware high interrupt threshold, raw channel-0 count 0..65535")
set(QUILLON_PASS_PAUSE_MS "500" CACHE STRING "Pause between measuring passes in ms, 0..60000")
option(QUILLON_AUTO_RANGE "Step the sensor's gain and integration time with the light" OFF)

set(QUILLON_SETTING_NAMES GAIN INTEGRATION_CYCLES THRESHOLD_LOW THRESHOLD_HIGH PASS_PAUSE_MS AUTO_RANGE)
# The settings every program has unless configured otherwise; tests that check
# the bytes of a default build compile the driver with these (SETTINGS).
set(QUILLON_DEFAULT_SETTINGS GAIN=16x INTEGRATION_CYCLES=148 THRESHOLD_LOW=2000 THRESHOLD_HIGH=50000
    PASS_PAUSE_MS=500 AUTO_RANGE=OFF)

# The spellings of a yes or no that CMake's if() reads as such.
set(QUILLON_BOOL_VALUES ON OFF TRUE FALSE YES NO Y N 1 0)

function(_quillon_setting_integer name value low high)
  if(NOT value MATCHES "^[0-9]+$" OR value LESS low OR value GREATER high)
    message(FATAL_ERROR "QUILLON_${name} must be a whole number from ${low} to ${high}, not '${value}'")
  endif()
endfunction()

# quillon_sensor_definitions(<out-var> [NAME=VALUE ...])
#   Validates the cache settings, with the given ones in their place (NAME
#   without the QUILLON_ prefix), and returns them as compile definitions.
function(quillon_sensor_definitions out_var)
  foreach(name IN LISTS QUILLON_SETTING_NAMES)
    set(s_${name} "${QUILLON_${name}}")
  endforeach()
  foreach(override IN LISTS ARGN)
    set(name "")
    if(override MATCHES "^([A-Z_]+)=(.*)$")
      set(name "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
    endif()
    if(NOT name IN_LIST QUILLON_SETTING_NAMES)
      message(FATAL_ERROR "unknown sensor setting '${override}' (one of ${QUILLON_SETTING_NAMES}, as NAME=VALUE)")
    endif()
    set(s_${name} "${value}")
  endforeach()

  set(gains 1x 8x 16x 111x)
  list(FIND gains "${s_GAIN}" gain_index)
  if(gain_index LESS 0)
    message(FATAL_ERROR "QUILLON_GAIN must be one of 1x, 8x, 16x, 111x, not '${s_GAIN}'")
  endif()
  _quillon_setting_integer(INTEGRATION_CYCLES "${s_INTEGRATION_CYCLES}" 1 255)
  _quillon_setting_integer(THRESHOLD_LOW "${s_THRESHOLD_LOW}" 0 65535)
  _quillon_setting_integer(THRESHOLD_HIGH "${s_THRESHOLD_HIGH}" 0 65535)
  if(s_THRESHOLD_LOW GREATER s_THRESHOLD_HIGH)
    message(FATAL_ERROR "QUILLON_THRESHOLD_LOW (${s_THRESHOLD_LOW}) must not exceed QUILLON_THRESHOLD_HIGH (${s_THRESHOLD_HIGH})")
  endif()
  _quillon_setting_integer(PASS_PAUSE_MS "${s_PASS_PAUSE_MS}" 0 60000)
  string(TOUPPER "${s_AUTO_RANGE}" auto_range_word)
  if(NOT auto_range_word IN_LIST QUILLON_BOOL_VALUES)
    message(FATAL_ERROR "QUILLON_AUTO_RANGE must be ON or OFF, not '${s_AUTO_RANGE}'")
  endif()
  if(s_AUTO_RANGE)
    set(auto_range 1)
  else()
    set(auto_range 0)
  endif()

  set(${out_var}
    QUILLON_GAIN_INDEX=${gain_index}
    QUILLON_INTEGRATION_CYCLES=${s_INTEGRATION_CYCLES}
    QUILLON_THRESHOLD_LOW=${s_THRESHOLD_LOW}
    QUILLON_THRESHOLD_HIGH=${s_THRESHOLD_HIGH}
    QUILLON_PASS_PAUSE_MS=${s_PASS_PAUSE_MS}
    QUILLON_AUTO_RANGE=${auto_range}
    PARENT_SCOPE)
endfunction()

# quillon_use_default_settings(): in the calling folder (and below it) the
# cache settings read as the defaults, for tests that check the default bytes.
macro(quillon_use_default_settings)
  foreach(_quillon_default IN LISTS QUILLON_DEFAULT_SETTINGS)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${_quillon_default}")
    set(QUILLON_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
endmacro()

# quillon_sensor_settings(<out-var> [NAME=VALUE ...])
#   The cache settings, with the given ones in their place, as NAME=VALUE for
#   every setting (what another tree is configured with to match this one).
function(quillon_sensor_settings out_var)
  foreach(name IN LISTS QUILLON_SETTING_NAMES)
    set(s_${name} "${QUILLON_${name}}")
  endforeach()
  foreach(override IN LISTS ARGN)
    if(override MATCHES "^([A-Z_]+)=(.*)$")
      set(s_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(settings)
  foreach(name IN LISTS QUILLON_SETTING_NAMES)
    list(APPEND settings "${name}=${s_${name}}")
  endforeach()
  set(${out_var} ${settings} PARENT_SCOPE)
endfunction()

# quillon_settings_version_suffix(<out-var> [NAME=VALUE ...])
#   What a build's version carries after "+" for every sensor setting away
#   from its default (e.g. "gain8x.cycles100.autorange"), empty at the
#   defaults, so packages of other settings never share a version.
function(quillon_settings_version_suffix out_var)
  quillon_sensor_definitions(chosen ${ARGN})
  quillon_sensor_definitions(default ${QUILLON_DEFAULT_SETTINGS})
  quillon_sensor_settings(values ${ARGN})
  set(words gain cycles low high pause autorange)
  set(parts)
  foreach(word chosen_definition default_definition value IN ZIP_LISTS words chosen default values)
    if(chosen_definition STREQUAL default_definition)
      continue()
    endif()
    string(REGEX REPLACE "^[A-Z_]+=" "" value "${value}")
    if(word STREQUAL "autorange")
      list(APPEND parts autorange)
    else()
      list(APPEND parts "${word}${value}")
    endif()
  endforeach()
  list(JOIN parts "." suffix)
  set(${out_var} "${suffix}" PARENT_SCOPE)
endfunction()

# quillon_build_version(<out-var> [NAME=VALUE ...])
#   The project's version with that suffix, e.g. 1.0.0+gain8x; the project's
#   version alone at the defaults.
function(quillon_build_version out_var)
  quillon_settings_version_suffix(suffix ${ARGN})
  if(suffix)
    set(${out_var} "${PROJECT_VERSION}+${suffix}" PARENT_SCOPE)
  else()
    set(${out_var} "${PROJECT_VERSION}" PARENT_SCOPE)
  endif()
endfunction()

# A wrong setting stops the configuration here, before any target is made.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  quillon_sensor_definitions(_quillon_checked)
  unset(_quillon_checked)
endif()
