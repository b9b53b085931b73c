# One case of the sensor settings' checks: the settings in OVERRIDES
# (NAME=VALUE, comma-separated) over the defaults; prints the definitions
# they give (or with SUFFIX, the version suffix), or stops with the check's
# message.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})
string(REPLACE "," ";" overrides "${OVERRIDES}")
if(SUFFIX)
  quillon_settings_version_suffix(suffix ${overrides})
  message(STATUS "suffix: '${suffix}'")
else()
  quillon_sensor_definitions(definitions ${overrides})
  message(STATUS "definitions: ${definitions}")
endif()
