# One case of the sensor settings' checks: the settings in OVERRIDES
# (NAME=VALUE, comma-separated) over the defaults; prints the definitions
# they give, or stops with the check's message.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})
string(REPLACE "," ";" overrides "${OVERRIDES}")
quillon_sensor_definitions(definitions ${overrides})
message(STATUS "definitions: ${definitions}")
