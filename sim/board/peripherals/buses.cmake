# I2C1 and USART2 models of the STM32F103 board. Included from the board's
# CMakeLists.txt. I2C1 drives any I2cSlave (sim/common); they include core/ headers
# (the peripheral seam, simulated time) by folder, from the board's core
# include folder, which holds no cli/.
add_library(quillon_board_buses STATIC
  ${CMAKE_CURRENT_LIST_DIR}/i2c1_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_fault_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_transcript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_wire_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usart2_model.cpp)
target_include_directories(quillon_board_buses PUBLIC ${QUILLON_BOARD_CORE_INCLUDE})
target_link_libraries(quillon_board_buses PUBLIC quillon_sim_types)
