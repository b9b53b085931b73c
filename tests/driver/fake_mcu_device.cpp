// The microcontroller's bus functions and its waits (HAL_Delay, and the
// watchdog-feeding Watchdog_Delay the driver's binding calls), swapped for
// the recorder at link time.
#include <cstdint>

#include "recording_device.h"

using quillon::test::RecordingDevice;

extern "C" {
uint8_t I2C_DEV_Write(uint16_t I2C_Addr, uint16_t Register_Addr, uint8_t Register_Data) {
  RecordingDevice::instance().on_write(I2C_Addr, static_cast<uint8_t>(Register_Addr), Register_Data);
  return RecordingDevice::instance().last_failed() ? 0 : 1;
}
uint8_t I2C_DEV_Read(uint16_t Register_Addr) {
  return RecordingDevice::instance().on_read(static_cast<uint8_t>(Register_Addr));
}
void HAL_Delay(uint32_t Delay) { RecordingDevice::instance().on_wait(Delay); }
void Watchdog_Delay(uint32_t ms) { RecordingDevice::instance().on_wait(ms); }
uint8_t DEV_Bus_Failed(void) { return RecordingDevice::instance().take_failed() ? 1 : 0; }
}
