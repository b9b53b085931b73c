/* A C device layer for the wiringPi driver object, as a program linking it
 * would supply: it records every call as a line and answers reads from a
 * small register file. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fake_wiringpi_layer.h"

static char transcript[4096];
static uint8_t registers[32];

static void record(const char* line) {
  const size_t used = strlen(transcript);
  if (used + strlen(line) < sizeof transcript) strcat(transcript, line);
}

int IIC_Write(int command, int value) {
  char line[32];
  snprintf(line, sizeof line, "write %02X %02X\n", (unsigned)command & 0xFFu, (unsigned)value & 0xFFu);
  record(line);
  return 0;
}

uint8_t IC_Read(int command) {
  char line[32];
  snprintf(line, sizeof line, "read %02X\n", (unsigned)command & 0xFFu);
  record(line);
  return registers[(unsigned)command & 0x1Fu];
}

void delay(unsigned int howLong) {
  char line[32];
  snprintf(line, sizeof line, "wait %u\n", howLong);
  record(line);
}

void fake_layer_reset(void) {
  transcript[0] = '\0';
  memset(registers, 0, sizeof registers);
}

void fake_layer_set_register(uint8_t address, uint8_t value) { registers[address & 0x1Fu] = value; }

const char* fake_layer_transcript(void) { return transcript; }
