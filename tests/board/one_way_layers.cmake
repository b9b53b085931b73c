# Fails when a source under sim/board/core or sim/board/peripherals includes
# a cli/ header by any path. The core's include folder already refuses
# "cli/..."; a path such as "../cli/..." would still compile.
# cmake -DBOARD_DIR=<sim/board> -P one_way_layers.cmake
file(GLOB_RECURSE sources ${BOARD_DIR}/core/* ${BOARD_DIR}/peripherals/*)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?cli/")
  foreach(line IN LISTS includes)
    file(RELATIVE_PATH name ${BOARD_DIR} ${source})
    string(APPEND found "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "core/ and peripherals/ include cli/ headers (cli uses them, never the other way):${found}")
endif()
message(STATUS "core/ and peripherals/: no cli/ include in any of their files")
