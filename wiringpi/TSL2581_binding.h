/* wiringPi binding of the driver's three bus operations. The device layer is a
 * C library outside this build; the driver object only imports its names.
 *
 * The parameters are declared int so that the caller widens each byte to a
 * full register: a layer written with int (as wiringPi's I2C calls are) or
 * with uint8_t parameters receives the same values. IIC_Write's result is
 * never read, so any result type of the layer fits; IC_Read's result is taken
 * as one unsigned byte. */
#ifndef QUILLON_WIRINGPI_TSL2581_BINDING_H
#define QUILLON_WIRINGPI_TSL2581_BINDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int IIC_Write(int command, int value);
uint8_t IC_Read(int command);
void delay(unsigned int howLong); /* wiringPi's millisecond delay */

#ifdef __cplusplus
}
#endif

static inline void tsl2581_bus_write(uint8_t command, uint8_t value) { (void)IIC_Write(command, value); }

static inline uint8_t tsl2581_bus_read(uint8_t command) { return IC_Read(command); }

static inline void tsl2581_bus_wait(uint32_t ms) { delay(ms); }

#endif /* QUILLON_WIRINGPI_TSL2581_BINDING_H */
