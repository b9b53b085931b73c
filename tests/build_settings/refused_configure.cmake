# Configures a new tree that must be refused: the configure fails, and its
# output holds EXPECTED.
#   -DSOURCE_DIR -DBINARY_DIR -DGENERATOR -DARGUMENTS=<a|b|...> -DEXPECTED=<text>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${BINARY_DIR}")
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps a long message; compare with the line breaks and indents undone.
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
string(FIND "${said}" "${EXPECTED}" at)
if(status EQUAL 0)
  message(FATAL_ERROR "configure with ${arguments}\n  expected: refused with \"${EXPECTED}\"\n  actual: accepted")
elseif(at LESS 0)
  message(FATAL_ERROR "configure with ${arguments}\n  expected: refused with \"${EXPECTED}\"\n  actual:\n${err}")
endif()
message(STATUS "refused as expected: ${EXPECTED}")
file(REMOVE_RECURSE "${BINARY_DIR}")
