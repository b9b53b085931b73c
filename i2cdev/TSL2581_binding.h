/* i2c-dev binding of the driver's three bus operations: the register write
 * and read of DEV_Config and the program's millisecond pause, which a stop
 * signal ends at once (the stop then runs from inside the wait). */
#ifndef QUILLON_I2CDEV_TSL2581_BINDING_H
#define QUILLON_I2CDEV_TSL2581_BINDING_H

#include <stdint.h>

#include "DEV_Config.h"
#include "stop_signals.h"

static inline void tsl2581_bus_write(uint8_t command, uint8_t value) { i2cdev_IIC_Write(command, value); }

static inline uint8_t tsl2581_bus_read(uint8_t command) { return i2cdev_IIC_Read(command); }

static inline void tsl2581_bus_wait(uint32_t ms) { pause_unless_stopped(ms); }

#endif /* QUILLON_I2CDEV_TSL2581_BINDING_H */
