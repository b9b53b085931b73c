# Runs one flash target of the firmware tree with no ST-LINK attached: the
# tool must end by itself with a non-zero status and its own message.
#   cmake -DFIRMWARE_DIR=<tree> -DTARGET=flash|flash-stlink -DEXPECT=<text> -P flash_without_board.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FIRMWARE_DIR} --target ${TARGET}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 50)
string(FIND "${out}" "${EXPECT}" at)
if(status EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "${TARGET} without a board:\n  expected: a non-zero status and \"${EXPECT}\"\n"
                      "  actual:   status ${status}, output:\n${out}")
endif()
message(STATUS "${TARGET} without a board: status ${status}, \"${EXPECT}\"")
