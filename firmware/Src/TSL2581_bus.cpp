// The sensor driver's register access on I2C1: one HAL memory transfer per
// register byte, with the sensor's command byte as the memory address.
#include "TSL2581_bus.h"

#include "i2c.h"

namespace {
// Set by any failed transfer, taken and cleared by DEV_Bus_Failed.
uint8_t bus_failed = 0;
}  // namespace

extern "C" uint8_t I2C_DEV_Write(uint16_t I2C_Addr, uint16_t Register_Addr, uint8_t Register_Data) {
  uint8_t data = Register_Data;
  const HAL_StatusTypeDef status =
      HAL_I2C_Mem_Write(&hi2c1, I2C_Addr, Register_Addr, I2C_MEMADD_SIZE_8BIT, &data, 1u, TSL2581_I2C_TIMEOUT_MS);
  if (status != HAL_OK) {
    bus_failed = 1u;
    return 0u;
  }
  return 1u;
}

extern "C" uint8_t I2C_DEV_Read(uint16_t Register_Addr) {
  // Written only by a completed transfer; a failed one reads as 0.
  uint8_t ReadBuffer = 0u;
  const HAL_StatusTypeDef status = HAL_I2C_Mem_Read(&hi2c1, TSL2581_I2C_READ_ADDR, Register_Addr, I2C_MEMADD_SIZE_8BIT,
                                                    &ReadBuffer, 1u, TSL2581_I2C_TIMEOUT_MS);
  if (status != HAL_OK) {
    bus_failed = 1u;
    return 0u;
  }
  return ReadBuffer;
}

extern "C" uint8_t DEV_Bus_Failed(void) {
  const uint8_t failed = bus_failed;
  bus_failed = 0u;
  return failed;
}
