// TSL2581 driver: power-up and configuration, thresholds, re-arm, channel
// reads and lux. Every register moves one byte under its own command.
#include "TSL2581.h"

#include "TSL2581_binding.h"
#include "tsl2581_lux.h"
#include "tsl2581_registers.h"
#include "tsl2581_settings.h"

using tsl2581::read_command;
using tsl2581::Reg;
using tsl2581::write_command;

// Read_Channel overwrites both counts without checking the transfers, so the pass verdict and the
// range step ask DEV_Bus_Failed before relying on them.
uint16_t Channel_0 = 0;
uint16_t Channel_1 = 0;

namespace {

// What a set-up programs: the build's settings, or where the setting changes
// the one last chosen.
#if TSL2581_SETTING_CHANGES
uint8_t programmed_gain = tsl2581::kGainIndex;
uint8_t programmed_timing = tsl2581::kTimingValue;
#else
constexpr uint8_t programmed_gain = tsl2581::kGainIndex;
constexpr uint8_t programmed_timing = tsl2581::kTimingValue;
#endif

void write_reg(Reg r, uint8_t value) { tsl2581_bus_write(write_command(r), value); }

uint8_t read_reg(Reg r) { return tsl2581_bus_read(read_command(r)); }

uint16_t read_count(Reg low, Reg high) {
  // Two statements fix the order of the transfers; within one expression the compiler could make
  // the calls in either order.
  const uint8_t data_low = read_reg(low);  // low byte first
  const uint8_t data_high = read_reg(high);
  // Bytes 0x34 low and 0x12 high give 18 * 256 + 52 = 4660; the largest result, 65535, still fits.
  return static_cast<uint16_t>(data_high * 256 + data_low);
}

// No write is checked here: the sequence runs on to its end, and tsl2581_set_up then asks
// DEV_Bus_Failed once for all of them.
void power_up_and_configure() {
  write_reg(Reg::Control, tsl2581::kControlPower);
  tsl2581_bus_wait(tsl2581::kPowerUpWaitMs);
  // ADC_EN is still 0 here, so the integration that the next write starts already runs at this
  // length.
  write_reg(Reg::Timing, programmed_timing);
  write_reg(Reg::Control, tsl2581::kControlPower | tsl2581::kControlAdcEnable);
  write_reg(Reg::Interrupt, tsl2581::kInterruptLevelPersist8);
  write_reg(Reg::Analog, programmed_gain);
}

}  // namespace

extern "C" {

#if defined(TSL2581_FIRMWARE) && TSL2581_FIRMWARE
void I2C_DEV_init(void) { power_up_and_configure(); }
#else
uint8_t Read_ID(void) { return read_reg(Reg::Id); }

void Init_TSL2581(void) { power_up_and_configure(); }
#endif

void SET_Interrupt_Threshold(uint16_t min, uint16_t max) {
  // A threshold of 1000 (0x03E8) goes out as 0xE8, then 0x03.
  write_reg(Reg::ThLLow, static_cast<uint8_t>(min & 0xFF));
  write_reg(Reg::ThLHigh, static_cast<uint8_t>(min >> 8));
  write_reg(Reg::ThHLow, static_cast<uint8_t>(max & 0xFF));
  write_reg(Reg::ThHHigh, static_cast<uint8_t>(max >> 8));
}

void Reload_register(void) {
  // The interrupt-clear command carries the INTERRUPT value as its data byte.
  tsl2581_bus_write(tsl2581::kInterruptClearCommand, tsl2581::kInterruptLevelPersist8);
  write_reg(Reg::Control, tsl2581::kControlPower | tsl2581::kControlAdcEnable);
}

void Read_Channel(void) {
  Channel_0 = read_count(Reg::Data0Low, Reg::Data0High);
  Channel_1 = read_count(Reg::Data1Low, Reg::Data1High);
}

// Gain and cycles must be those the counts were integrated at. A gain index above 3 or zero cycles
// also returns 0, just as darkness does.
uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles) {
  Read_Channel();
  return tsl2581::lux_from_counts(iGain, tIntCycles, Channel_0, Channel_1);
}

#if TSL2581_SETTING_CHANGES
void Select_Gain_Timing(uint8_t iGain, uint8_t timing) {
  programmed_gain = iGain;
  programmed_timing = timing;
}

void SET_Gain_Timing(uint8_t iGain, uint8_t timing) {
  // Stored before the transfers, so that if one is refused the next set-up still programs the new
  // setting.
  Select_Gain_Timing(iGain, timing);
  write_reg(Reg::Control, tsl2581::kControlPower);
  write_reg(Reg::Timing, timing);
  write_reg(Reg::Analog, iGain);
  write_reg(Reg::Control, tsl2581::kControlPower | tsl2581::kControlAdcEnable);
}
#endif

}  // extern "C"
