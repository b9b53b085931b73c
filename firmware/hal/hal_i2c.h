// I2C master, polled, memory-style transfers (register address then data).
#pragma once

#include <stdint.h>

#include "hal_def.h"
#include "stm32f103_regs.h"

// I2C_InitTypeDef values.
inline constexpr uint32_t I2C_DUTYCYCLE_2 = 0x0u;
inline constexpr uint32_t I2C_ADDRESSINGMODE_7BIT = I2C_OAR1_BIT14;  // 0x4000
inline constexpr uint32_t I2C_DUALADDRESS_DISABLE = 0x0u;
inline constexpr uint32_t I2C_GENERALCALL_DISABLE = 0x0u;
inline constexpr uint32_t I2C_NOSTRETCH_DISABLE = 0x0u;
static_assert(I2C_ADDRESSINGMODE_7BIT == 0x4000u);

// Size of the register address that precedes the data.
inline constexpr uint16_t I2C_MEMADD_SIZE_8BIT = 0x1u;

// Longest wait for BUSY to clear before a transfer, in ticks: the previous
// transfer's STOP takes about 10 us, so a bus busy for longer is held by
// something and goes to the bus clear instead of being waited for.
inline constexpr uint32_t I2C_TIMEOUT_BUSY_FLAG = 2u;

// Highest bus clock this HAL sets up: standard mode only.
inline constexpr uint32_t I2C_STANDARD_MODE_MAX_HZ = 100000u;

struct I2C_InitTypeDef {
  uint32_t ClockSpeed;
  uint32_t DutyCycle;
  uint32_t OwnAddress1;
  uint32_t AddressingMode;
  uint32_t DualAddressMode;
  uint32_t OwnAddress2;
  uint32_t GeneralCallMode;
  uint32_t NoStretchMode;
};

enum HAL_I2C_StateTypeDef : uint8_t {
  HAL_I2C_STATE_RESET = 0x00,  // never initialised: the zeroed handle
  HAL_I2C_STATE_READY = 0x20,
  HAL_I2C_STATE_BUSY = 0x24,  // inside HAL_I2C_Init
  HAL_I2C_STATE_BUSY_TX = 0x21,
  HAL_I2C_STATE_BUSY_RX = 0x22,
};

// ErrorCode bits, set by the last failed call.
inline constexpr uint32_t HAL_I2C_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_I2C_ERROR_BERR = 0x01u;     // misplaced START/STOP
inline constexpr uint32_t HAL_I2C_ERROR_ARLO = 0x02u;     // arbitration lost
inline constexpr uint32_t HAL_I2C_ERROR_AF = 0x04u;       // byte not acknowledged
inline constexpr uint32_t HAL_I2C_ERROR_TIMEOUT = 0x20u;  // a step outlasted the time-out

struct I2C_HandleTypeDef {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_I2C_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

extern "C" {
// Sets up a zeroed handle: first calls HAL_I2C_MspInit, then the timing from
// PCLK1. HAL_ERROR for a handle already set up, a bus clock above 100 kHz or
// too slow for the clock divider, a PCLK1 the block cannot use, and anything
// but a 7-bit own address with no second address, no general call and clock
// stretching on. After a failed set-up the handle is back in its zeroed state.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);  // board hook, supplied by the board
// Board hook, called with the block in reset: frees the bus on the pins (clock
// pulses until SDA is released, STOP, the errata's pin sequence that lets the
// analog filters follow the pins again) and hands the pins back to the block.
// HAL_OK when both lines read high at the end. Supplied by the board.
HAL_StatusTypeDef HAL_I2C_MspBusClear(I2C_HandleTypeDef* hi2c);

// A transfer that finds the bus held (BUSY for longer than
// I2C_TIMEOUT_BUSY_FLAG), loses arbitration or outlasts Timeout at a step is
// followed by a bus clear (HAL_I2C_MspBusClear), a re-initialisation with the
// same settings and, if the bus came free, one retry. A refused byte is not
// retried.
//
// START, DevAddress with bit 0 clear, MemAddress, Size data bytes, STOP.
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout);
// START, DevAddress with bit 0 clear, MemAddress, repeated START, DevAddress
// with bit 0 set, one byte, not acknowledged, STOP. Size must be 1: HAL_ERROR
// for more.
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout);
}
