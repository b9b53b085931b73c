// Raspberry Pi device layer over the bcm2835 library. A register read is two
// complete transactions (command byte, then one data byte), no repeated start.
#include "DEV_Config.h"

#include <bcm2835.h>

#include <cstdio>

#include "console_output.h"

namespace {

constexpr uint8_t kSensorAddress = 0x39;
constexpr uint32_t kRequestedBaudRate = 100000;
// SCL is the VideoCore core clock divided by this, and the core clock differs
// by board: 250 MHz (Pi 1, 2, Zero: 182 kHz), 400 MHz (Pi 3, Zero 2: 291 kHz),
// 500 or 550 MHz (Pi 4, the latter with 4K output: 363 or 400 kHz). The
// sensor's limit is 400 kHz, reached only at the fastest core clock.
constexpr uint16_t kClockDivider = 1376;

// Set by any transfer that did not end with BCM2835_I2C_REASON_OK; main takes
// it once per pass so that a failed transfer never passes as a reading.
uint8_t bus_failed = 0;

// What DEV_ModuleExit has to release: a stop can end the program while the
// start line waits for room on standard output, before the controller is up.
bool library_started = false;
bool controller_started = false;

void note_transfer(uint8_t reason) {
  if (reason != BCM2835_I2C_REASON_OK) bus_failed = 1;
}

}  // namespace

extern "C" {

uint8_t DEV_ModuleInit(void) {
  // The start lines go through the console writer as every other line does:
  // a standard output that takes nothing (a full pipe, a terminal stopped by
  // XOFF) must not hold a root process deaf to the stop signals.
  if (!bcm2835_init()) {
    console_puts("bcm2835 init failed  !!! \r");
    return 1;
  }
  library_started = true;
  console_puts("bcm2835 init success !!! \r");

  // Without root the library maps only the GPIO block and cannot reach BSC1.
  if (!bcm2835_i2c_begin()) {
    std::fputs("quillon-pi: cannot open the I2C controller; run as root (sudo)\n", stderr);
    bcm2835_close();
    library_started = false;
    return 1;
  }
  controller_started = true;
  bcm2835_i2c_setSlaveAddress(kSensorAddress);
  bcm2835_i2c_set_baudrate(kRequestedBaudRate);
  // Replaces the divider that the baud rate just set: this is the one in force.
  bcm2835_i2c_setClockDivider(kClockDivider);
  return 0;
}

void DEV_ModuleExit(void) {
  if (controller_started) bcm2835_i2c_end();
  if (library_started) bcm2835_close();
  controller_started = false;
  library_started = false;
}

void bcm2835_IIC_Write(uint8_t add_, uint8_t data_) {
  char Buf[2] = {0, 0};
  Buf[0] = static_cast<char>(add_);
  Buf[1] = static_cast<char>(data_);
  note_transfer(bcm2835_i2c_write(Buf, 2));
}

uint8_t bcm2835_IIC_Read(uint8_t add_) {
  char Buf[1] = {static_cast<char>(add_)};
  // The read goes out even when the command write failed, so the bus carries
  // the same transactions whatever happens; only the result is withheld.
  const uint8_t write_reason = bcm2835_i2c_write(Buf, 1);
  const uint8_t read_reason = bcm2835_i2c_read(Buf, 1);
  note_transfer(write_reason);
  note_transfer(read_reason);
  if (write_reason != BCM2835_I2C_REASON_OK || read_reason != BCM2835_I2C_REASON_OK) return 0;
  return static_cast<uint8_t>(Buf[0]);
}

uint8_t DEV_Bus_Failed(void) {
  const uint8_t failed = bus_failed;
  bus_failed = 0;
  return failed;
}

}  // extern "C"
