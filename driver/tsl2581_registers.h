// TSL2581 register map and command-byte encoding, as the datasheet lays it out.
#pragma once

#include <stdint.h>

namespace tsl2581 {

// Registers (bits 4:0 of a command byte).
enum class Reg : uint8_t {
  Control = 0x00,    // CONTROL:   ADC_INTR:5 | ADC_VALID:4 | ADC_EN:1 | POWER:0
  Timing = 0x01,     // TIMING:    256 - integration cycles (one cycle ~2.7 ms)
  Interrupt = 0x02,  // INTERRUPT: INTR_STOP:6 | INTR:5-4 | PERSIST:3-0
  ThLLow = 0x03,     // THLLOW:    low threshold, low byte
  ThLHigh = 0x04,    // THLHIGH:   low threshold, high byte
  ThHLow = 0x05,     // THHLOW:    high threshold, low byte
  ThHHigh = 0x06,    // THHHIGH:   high threshold, high byte
  Analog = 0x07,     // ANALOG:    gain 0 = 1x, 1 = 8x, 2 = 16x, 3 = 111x
  Id = 0x12,         // ID:        part number in 7:4 (0x9 = TSL2581), revision in 3:0
  Data0Low = 0x14,   // DATA0LOW:  channel 0 (visible + IR), low byte
  Data0High = 0x15,  // DATA0HIGH
  Data1Low = 0x16,   // DATA1LOW:  channel 1 (IR), low byte
  Data1High = 0x17,  // DATA1HIGH
};

// Command byte: CMD:7 | TRANSACTION:6-5 | ADDRESS:4-0.
constexpr uint8_t kCmd = 0x80;
constexpr uint8_t kTransactionByte = 0x00;     // register writes
constexpr uint8_t kTransactionBlock = 0x40;    // register reads
constexpr uint8_t kTransactionSpecial = 0x60;  // special functions
constexpr uint8_t kAddressMask = 0x1F;
constexpr uint8_t kSpecialInterruptClear = 0x01;

static constexpr uint8_t write_command(Reg r) { return kCmd | kTransactionByte | static_cast<uint8_t>(r); }
static constexpr uint8_t read_command(Reg r) { return kCmd | kTransactionBlock | static_cast<uint8_t>(r); }
constexpr uint8_t kInterruptClearCommand = kCmd | kTransactionSpecial | kSpecialInterruptClear;

// CONTROL bits.
constexpr uint8_t kControlPower = 0x01;
constexpr uint8_t kControlAdcEnable = 0x02;

// The fixed part of the configuration; gain and integration time are the
// build's settings (tsl2581_settings.h).
constexpr uint8_t kInterruptLevelPersist8 = 0x18;  // level interrupt, 8 cycles outside
constexpr uint32_t kPowerUpWaitMs = 2000;

static_assert(write_command(Reg::Control) == 0x80 && write_command(Reg::Analog) == 0x87);
static_assert(read_command(Reg::Id) == 0xD2 && read_command(Reg::Data1High) == 0xD7);
static_assert(kInterruptClearCommand == 0xE1);
static_assert((kControlPower & kControlAdcEnable) == 0);
static_assert((static_cast<uint8_t>(Reg::Data1High) & ~kAddressMask) == 0);

}  // namespace tsl2581
