/* Device layer on the kernel's i2c-dev interface: the bus device chosen at
 * build time (QUILLON_I2C_BUS, /dev/i2c-1 unless set) or on the command
 * line, the TSL2581 at 0x39.
 * DEV_ModuleInit opens the device, checks that the adapter does plain I2C
 * transfers and sets the address (1, with the reason on standard error, when
 * one of them fails); DEV_ModuleExit closes the device. No root needed:
 * members of the device's group (i2c on Raspberry Pi OS) may open it. */
#ifndef QUILLON_I2CDEV_DEV_CONFIG_H
#define QUILLON_I2CDEV_DEV_CONFIG_H

#include <stdint.h>

#include "device_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bus device DEV_ModuleInit opens in place of the build's; the text must
 * outlive the program's use of the bus. */
void DEV_Set_Bus_Device(const char* path);

/* One write message: command byte, value. */
void i2cdev_IIC_Write(uint8_t add_, uint8_t data_);
/* The command byte, then one byte read after a repeated start, in one
 * I2C_RDWR transfer. Returns 0 when the transfer failed. */
uint8_t i2cdev_IIC_Read(uint8_t add_);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_I2CDEV_DEV_CONFIG_H */
