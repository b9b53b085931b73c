# Flash (text + data) and RAM (data + bss, the stack included) of a firmware
# image against the board budget: 9 KiB of flash and 2 KiB of RAM.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
  message(FATAL_ERROR "${SIZE} ${ELF} failed: ${out}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message(STATUS "${ELF}: flash ${flash} of 9216 bytes, RAM ${ram} of 2048 bytes")
if(flash GREATER 9216 OR ram GREATER 2048)
  message(FATAL_ERROR "over the budget")
endif()
