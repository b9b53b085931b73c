/* Control of the recording C device layer (fake_wiringpi_layer.c). */
#ifndef QUILLON_FAKE_WIRINGPI_LAYER_H
#define QUILLON_FAKE_WIRINGPI_LAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void fake_layer_reset(void);
void fake_layer_set_register(uint8_t address, uint8_t value);
/* One line per call: "write CC VV", "read CC", "wait MS". */
const char* fake_layer_transcript(void);

#ifdef __cplusplus
}
#endif

#endif
