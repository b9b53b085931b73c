/* What the shared Linux program pieces (measuring loop, stop, output) need of
 * a program's device layer. quillon-pi binds it to the bcm2835 library,
 * quillon-i2c to the kernel's i2c-dev interface. */
#ifndef QUILLON_LINUX_DEVICE_LAYER_H
#define QUILLON_LINUX_DEVICE_LAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the bus and prints the program's start line. 0: ready; 1: failed
 * (a message has been written; nothing is left held). */
uint8_t DEV_ModuleInit(void);
/* Releases the bus; the last use of it. The stop and every other end of the
 * program after a successful DEV_ModuleInit call it. */
void DEV_ModuleExit(void);

/* 1 if any transfer failed since the last call, then clears. */
uint8_t DEV_Bus_Failed(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_LINUX_DEVICE_LAYER_H */
