// Binds the portable TSL2581 driver to the firmware's I2C1 functions and the
// HAL's millisecond delay. Static inline, so the driver object exports nothing extra.
#pragma once

#include <stdint.h>

#include "TSL2581_bus.h"
#include "stm32f1xx_hal.h"
#include "watchdog.h"

static inline void tsl2581_bus_write(uint8_t command, uint8_t value) {
  // Failures are recorded by the bus layer (DEV_Bus_Failed); the driver goes on.
  (void)I2C_DEV_Write(TSL2581_I2C_WRITE_ADDR, command, value);
}

static inline uint8_t tsl2581_bus_read(uint8_t command) { return I2C_DEV_Read(command); }

// The power-up wait is long: the watchdog is refreshed through it.
static inline void tsl2581_bus_wait(uint32_t ms) { Watchdog_Delay(ms); }
