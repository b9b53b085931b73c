// The Raspberry Pi device layer, swapped for the recorder at link time.
#include "DEV_Config.h"
#include "recording_device.h"
#include "stop_signals.h"

using quillon::test::RecordingDevice;

extern "C" {
void bcm2835_IIC_Write(uint8_t add_, uint8_t data_) { RecordingDevice::instance().on_write(0, add_, data_); }
uint8_t bcm2835_IIC_Read(uint8_t add_) { return RecordingDevice::instance().on_read(add_); }
void pause_unless_stopped(uint32_t ms) { RecordingDevice::instance().on_wait(ms); }
uint8_t DEV_Bus_Failed(void) { return RecordingDevice::instance().take_failed() ? 1 : 0; }
}
