/* Raspberry Pi device layer: the bcm2835 library's BSC1 I2C master, talking
 * to the TSL2581 at 0x39. DEV_ModuleInit starts the library and the I2C
 * master (1: the library or the controller could not be opened);
 * DEV_ModuleExit returns GPIO 2 and 3 to inputs and releases the library. */
#ifndef QUILLON_PI_DEV_CONFIG_H
#define QUILLON_PI_DEV_CONFIG_H

#include <stdint.h>

#include "device_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One write transaction: command byte, value. */
void bcm2835_IIC_Write(uint8_t add_, uint8_t data_);
/* The command byte in one write transaction, then one byte in a read
 * transaction. Returns 0 when either transfer failed. */
uint8_t bcm2835_IIC_Read(uint8_t add_);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_PI_DEV_CONFIG_H */
