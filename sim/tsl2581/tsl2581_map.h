// Register map and bit fields of the TSL2581 as the model implements them.
// Kept apart from the driver's own map on purpose: a wrong constant on either
// side then shows up in the tests instead of cancelling out.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace quillon::sim::tsl2581 {

// Command byte: CMD:7 | TYPE:6-5 | ADDR or special code:4-0
inline constexpr std::uint8_t kCmd = 0x80;
inline constexpr unsigned kTypeShift = 5;
inline constexpr std::uint8_t kTypeMask = 0x03;
inline constexpr std::uint8_t kAddrMask = 0x1F;
enum class Type : std::uint8_t { Byte = 0, Word = 1, Block = 2, Special = 3 };
inline constexpr std::uint8_t kSpecialClearInterrupt = 0x01;

// Register addresses.
inline constexpr std::uint8_t kControl = 0x00;
inline constexpr std::uint8_t kTiming = 0x01;
inline constexpr std::uint8_t kInterrupt = 0x02;
inline constexpr std::uint8_t kThlLow = 0x03;
inline constexpr std::uint8_t kThlHigh = 0x04;
inline constexpr std::uint8_t kThhLow = 0x05;
inline constexpr std::uint8_t kThhHigh = 0x06;
inline constexpr std::uint8_t kAnalog = 0x07;
inline constexpr std::uint8_t kRevId = 0x11;
inline constexpr std::uint8_t kId = 0x12;
inline constexpr std::uint8_t kData0Low = 0x14;
inline constexpr std::uint8_t kData0High = 0x15;
inline constexpr std::uint8_t kData1Low = 0x16;
inline constexpr std::uint8_t kData1High = 0x17;

// CONTROL (0x00): ADC_INTR:5 | ADC_VALID:4 | ADC_EN:1 | POWER:0
inline constexpr std::uint8_t kPower = 0x01;
inline constexpr std::uint8_t kAdcEn = 0x02;
inline constexpr std::uint8_t kAdcValid = 0x10;
inline constexpr std::uint8_t kAdcIntr = 0x20;

// INTERRUPT (0x02): INTR_STOP:6 | INTR:5-4 | PERSIST:3-0
inline constexpr std::uint8_t kIntrStop = 0x40;
inline constexpr unsigned kIntrShift = 4;
inline constexpr std::uint8_t kIntrMask = 0x03;
inline constexpr std::uint8_t kPersistMask = 0x0F;

// ANALOG (0x07): GAIN:2-0; indexes 0..3 are 1x, 8x, 16x, 111x. The 111x
// setting is nominal: the silicon's two channels differ there, channel 0
// about 107x and channel 1 about 115x (the lux formula divides by these).
inline constexpr std::uint8_t kGainMask = 0x07;
struct ChannelGains {
  double ch0, ch1;
};
inline constexpr std::array<ChannelGains, 4> kChannelGains = {{{1, 1}, {8, 8}, {16, 16}, {107, 115}}};

// Bits the master may write, per register; everything else is read-only
// (status bits, ID, data) or absent (reads 0).
inline constexpr std::array<std::uint8_t, 32> kWritable = {
    kPower | kAdcEn,                                       // CONTROL
    0xFF,                                                  // TIMING
    kIntrStop | (kIntrMask << kIntrShift) | kPersistMask,  // INTERRUPT
    0xFF,
    0xFF,
    0xFF,
    0xFF,       // thresholds
    kGainMask,  // ANALOG
};

inline constexpr std::uint8_t kTimingReset = 0xFF;  // one cycle per integration

static_assert(std::popcount(unsigned{kPower | kAdcEn | kAdcValid | kAdcIntr}) == 4);
static_assert((kIntrStop & (kIntrMask << kIntrShift)) == 0 &&
              ((kIntrStop | (kIntrMask << kIntrShift)) & kPersistMask) == 0);
static_assert(kData0High == kData0Low + 1 && kData1High == kData1Low + 1);
static_assert(kWritable[kId] == 0 && kWritable[kData0Low] == 0);

}  // namespace quillon::sim::tsl2581
