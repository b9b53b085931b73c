/* A wiringPi-style program around the driver object: the sensor's registers
 * in the recording device layer, the driver's ID read, set-up and one pass,
 * then what the driver returned and the device layer's transcript. */
#include <stdio.h>

#include "TSL2581.h"
#include "fake_wiringpi_layer.h"

int main(void) {
  fake_layer_reset();
  fake_layer_set_register(0x12, 0x9B);
  fake_layer_set_register(0x14, 0xE8); /* channel 0: 1000 */
  fake_layer_set_register(0x15, 0x03);
  fake_layer_set_register(0x16, 0xC8); /* channel 1: 200 */
  fake_layer_set_register(0x17, 0x00);

  const unsigned id = Read_ID();
  Init_TSL2581();
  const unsigned long lux = (unsigned long)calculateLux(2, 148);
  printf("id %02X\nlux %lu\nchannels %u %u\n%s", id, lux, (unsigned)Channel_0, (unsigned)Channel_1,
         fake_layer_transcript());
  return 0;
}
