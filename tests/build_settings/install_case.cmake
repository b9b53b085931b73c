# `cmake --install` of one program's component into PREFIX: the program in
# PREFIX/bin, its unit in PREFIX/lib/systemd/system starting it from there.
#   -DBINARY_DIR -DCOMPONENT -DPROGRAM -DPREFIX
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --component ${COMPONENT} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --component ${COMPONENT} failed:\n${err}")
endif()
if(NOT EXISTS ${PREFIX}/bin/${PROGRAM})
  message(FATAL_ERROR "expected: ${PREFIX}/bin/${PROGRAM}\n  actual: not installed")
endif()
file(STRINGS ${PREFIX}/lib/systemd/system/${PROGRAM}.service exec_start REGEX "^ExecStart=")
string(FIND "${exec_start} " "ExecStart=${PREFIX}/bin/${PROGRAM} " at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "ExecStart\n  expected: ExecStart=${PREFIX}/bin/${PROGRAM}\n  actual: ${exec_start}")
endif()
message(STATUS "${exec_start}")
file(REMOVE_RECURSE "${PREFIX}")
