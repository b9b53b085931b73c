# Flash (text + data) and RAM (data + bss, the stack included) of a firmware
# image against the board budget: 16 KiB of flash and 3 KiB of RAM.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
  message(FATAL_ERROR "${SIZE} ${ELF} failed: ${out}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message(STATUS "${ELF}: flash ${flash} of 16384 bytes, RAM ${ram} of 3072 bytes")
if(flash GREATER 16384 OR ram GREATER 3072)
  message(FATAL_ERROR "over the budget")
endif()
