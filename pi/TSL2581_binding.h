/* Raspberry Pi binding of the driver's three bus operations: the register
 * write and read of DEV_Config and the bcm2835 library's millisecond sleep. */
#ifndef QUILLON_PI_TSL2581_BINDING_H
#define QUILLON_PI_TSL2581_BINDING_H

#include <bcm2835.h>
#include <stdint.h>

#include "DEV_Config.h"

static inline void tsl2581_bus_write(uint8_t command, uint8_t value) { bcm2835_IIC_Write(command, value); }

static inline uint8_t tsl2581_bus_read(uint8_t command) { return bcm2835_IIC_Read(command); }

static inline void tsl2581_bus_wait(uint32_t ms) { bcm2835_delay(ms); }

#endif /* QUILLON_PI_TSL2581_BINDING_H */
