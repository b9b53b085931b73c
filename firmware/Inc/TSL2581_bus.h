// The sensor driver's bus functions on I2C1, and the record of failed transfers.
#pragma once

#include <stdint.h>

#include "board.h"

// The sensor's 7-bit address in the HAL's shifted form.
inline constexpr uint16_t TSL2581_I2C_WRITE_ADDR = uint16_t{BOARD_SENSOR_ADDR} << 1;
inline constexpr uint16_t TSL2581_I2C_READ_ADDR = TSL2581_I2C_WRITE_ADDR | 1u;
// Per HAL call: one register byte should take well under a millisecond.
inline constexpr uint32_t TSL2581_I2C_TIMEOUT_MS = 1000u;

extern "C" {
// One register write: 1 when the sensor acknowledged everything, else 0.
uint8_t I2C_DEV_Write(uint16_t I2C_Addr, uint16_t Register_Addr, uint8_t Register_Data);
// One register read; 0 when the transfer failed.
uint8_t I2C_DEV_Read(uint16_t Register_Addr);
// 1 if any read or write failed since the previous call, then cleared.
uint8_t DEV_Bus_Failed(void);
}
