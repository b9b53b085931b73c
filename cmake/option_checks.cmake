# The build's own options hold values they can take: a yes-or-no option given
# anything else ("maybe") stops the configure instead of reading as OFF.
# Checked once every folder has declared its options, so an option added
# anywhere is covered.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/quillon_settings.cmake)  # QUILLON_BOOL_VALUES

function(quillon_check_bool_options)
  get_cmake_property(names CACHE_VARIABLES)
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^QUILLON_")
      continue()
    endif()
    get_property(type CACHE ${name} PROPERTY TYPE)
    string(TOUPPER "${${name}}" word)
    if(type STREQUAL "BOOL" AND NOT word IN_LIST QUILLON_BOOL_VALUES)
      message(FATAL_ERROR "${name} must be ON or OFF, not '${${name}}'")
    endif()
  endforeach()
endfunction()

# quillon_check_option(<name> <regex> <what it must be>)
function(quillon_check_option name regex what)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name} must be ${what}, not '${${name}}'")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillon_check_bool_options)
