// Integer lux from the two TSL2581 channel counts: fixed-point channel scales
// for integration time and gain, the channel ratio, and a piecewise-linear
// formula with coefficients picked by that ratio.
#pragma once

#include <stdint.h>

namespace tsl2581 {

constexpr uint16_t kNominalCycles = 148;       // scale is exactly 1.0 here
constexpr uint32_t kScaleOne = 0x10000;        // 1.0 in 16.16 fixed point
constexpr uint32_t kScaleDividend = 0x940000;  // 148 << 16
constexpr unsigned kRatioShift = 10;           // ratio1 in 1/1024
constexpr uint32_t kRoundHalf = 0x8000;        // 0.5 in 16.16
constexpr uint32_t kMaxLux = 0xFFFF;

struct LuxSegment {
  uint16_t ratio_max;  // inclusive upper bound of ratio, in 1/512
  uint16_t b;          // channel 0 coefficient, 16.16
  uint16_t m;          // channel 1 coefficient, 16.16
};

// clang-format off
constexpr LuxSegment kLuxSegments[] = {
    {154,    0x2148, 0x3D71},  // ratio <= 0.3008: b 0.1300, m 0.2400
    {195,    0x2A37, 0x5B30},  // ratio <= 0.3809: b 0.1649, m 0.3562
    {230,    0x18EF, 0x2DB9},  // ratio <= 0.4492: b 0.0974, m 0.1786
    {276,    0x0FDF, 0x199A},  // ratio <= 0.5391: b 0.0620, m 0.1000
    {0xFFFF, 0,      0},       // above: no light the formula covers
};
// clang-format on

struct ChannelScales {
  uint32_t ch0;
  uint32_t ch1;
};

// Scales in 16.16 that undo integration time and gain. Gain index 3 has a
// different factor per channel. Unknown gain or zero cycles give no scale.
static constexpr ChannelScales channel_scales(uint16_t iGain, uint16_t tIntCycles) {
  if (tIntCycles == 0 || iGain > 3) return {0, 0};
  const uint32_t s = (tIntCycles == kNominalCycles) ? kScaleOne : kScaleDividend / tIntCycles;
  switch (iGain) {
    case 0: return {s, s};
    case 1: return {s >> 3, s >> 3};
    case 2: return {s >> 4, s >> 4};
    default: return {s / 107, s / 115};
  }
}

static constexpr const LuxSegment& lux_segment(uint32_t ratio) {
  unsigned i = 0;
  while (ratio > kLuxSegments[i].ratio_max) ++i;  // the last row's bound ends the search
  return kLuxSegments[i];
}

// Ratio of channel 1 to channel 0 in 1/1024, truncated. Channel 1 at or above
// channel 0 is past the last segment anyway; below it, ten steps of long
// division stay in 32 bits (both counts are below 2^24) and need no 64-bit
// divide routine on the Cortex-M3.
// The exact milli-lux below feeds it 64-bit channels, whose top bits are clear.
template <typename Count>
static constexpr uint32_t ratio_1024(Count channel0, Count channel1) {
  if (channel0 == 0) return 0;
  if (channel1 >= channel0) return 1u << kRatioShift;
  uint32_t quotient = 0;
  Count rest = channel1;
  for (unsigned bit = 0; bit < kRatioShift; ++bit) {
    rest <<= 1;
    quotient <<= 1;
    if (rest >= channel0) {
      rest -= channel0;
      quotient |= 1;
    }
  }
  return quotient;
}

// Scaled counts and the coefficient products can pass 32 bits at short
// integration times with low gain, so they are taken in 64 bits and the
// result clamped.
// The illuminance in 16.16 fixed point, before rounding.
static constexpr uint64_t lux_q16_from_counts(uint16_t iGain, uint16_t tIntCycles, uint16_t count0, uint16_t count1) {
  const ChannelScales scale = channel_scales(iGain, tIntCycles);
  const auto channel0 = static_cast<uint32_t>((uint64_t{scale.ch0} * count0) >> 16);
  const auto channel1 = static_cast<uint32_t>((uint64_t{scale.ch1} * count1) >> 16);
  const uint32_t ratio = (ratio_1024(channel0, channel1) + 1) >> 1;
  const LuxSegment& seg = lux_segment(ratio);
  const uint64_t visible = uint64_t{channel0} * seg.b;
  const uint64_t infrared = uint64_t{channel1} * seg.m;
  if (infrared > visible) return 0;  // more IR than the formula allows (e.g. channel0 of 0)
  return visible - infrared;
}

static constexpr uint32_t lux_from_counts(uint16_t iGain, uint16_t tIntCycles, uint16_t count0, uint16_t count1) {
  const uint64_t lux = (lux_q16_from_counts(iGain, tIntCycles, count0, count1) + kRoundHalf) >> 16;
  return lux > kMaxLux ? kMaxLux : static_cast<uint32_t>(lux);
}

// The divisors that undo each gain, per channel: 111x is 107 on channel 0 and
// 115 on channel 1, as in channel_scales.
struct GainDivisors {
  uint32_t ch0;
  uint32_t ch1;
};
static constexpr GainDivisors gain_divisors(uint16_t iGain) {
  switch (iGain) {
    case 0: return {1, 1};
    case 1: return {8, 8};
    case 2: return {16, 16};
    default: return {107, 115};
  }
}

// Milli-lux from the same formula, segment table and ratio rounding, with the
// channel scales kept exact instead of truncated to 16.16 (at 111x the
// truncated scale alone is 0.08 % off): channel k counts as
// count x 148 / (cycles x divisor k). Both channels are put over the common
// divisor d0 x d1; every product stays below 2^54. Rounded to the nearest
// milli-lux; 0 in the cases where lux_from_counts is 0 for lack of light.
static constexpr uint32_t milli_lux_from_counts(uint16_t iGain, uint16_t tIntCycles, uint16_t count0, uint16_t count1) {
  if (tIntCycles == 0 || iGain > 3) return 0;
  const GainDivisors d = gain_divisors(iGain);
  const uint64_t channel0 = uint64_t{count0} * d.ch1;  // x d0 d1 / (148 / cycles)
  const uint64_t channel1 = uint64_t{count1} * d.ch0;
  const uint32_t ratio = (ratio_1024(channel0, channel1) + 1) >> 1;
  const LuxSegment& seg = lux_segment(ratio);
  const uint64_t visible = channel0 * seg.b;
  const uint64_t infrared = channel1 * seg.m;
  if (infrared >= visible) return 0;
  const uint64_t numerator = (visible - infrared) * (uint64_t{kNominalCycles} * 1000);
  const uint64_t denominator = uint64_t{tIntCycles} * d.ch0 * d.ch1 * kScaleOne;
  const uint64_t milli = (numerator + denominator / 2) / denominator;
  return milli > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(milli);
}

// Worked rows: (gain, cycles, counts) -> lux.
static_assert(channel_scales(3, 148).ch0 == 612 && channel_scales(3, 148).ch1 == 569);
static_assert(channel_scales(2, 100).ch0 == 6062);
static_assert(lux_from_counts(2, 148, 1000, 200) == 5);
static_assert(lux_from_counts(0, 148, 1000, 200) == 82);
static_assert(lux_from_counts(1, 148, 1000, 200) == 10);
static_assert(lux_from_counts(3, 148, 1000, 200) == 1);
static_assert(lux_from_counts(2, 100, 1000, 200) == 8);
static_assert(lux_from_counts(2, 148, 40000, 12000) == 145);
static_assert(lux_from_counts(2, 148, 40000, 14000) == 101);
static_assert(lux_from_counts(2, 148, 40000, 16000) == 65);
static_assert(lux_from_counts(2, 148, 40000, 21000) == 24);
static_assert(lux_from_counts(2, 148, 40000, 22000) == 0);
static_assert(lux_from_counts(2, 148, 65535, 65535) == 0);
static_assert(lux_from_counts(2, 148, 65535, 0) == 532);
static_assert(lux_from_counts(0, 148, 65535, 0) == 8520);
static_assert(lux_from_counts(2, 148, 15, 0) == 0);
// Segment bounds at index 0: ratio1 equals Channel_1 when Channel_0 is 1024.
static_assert(lux_from_counts(0, 148, 1024, 308) == 59 && lux_from_counts(0, 148, 1024, 309) == 59);
static_assert(lux_from_counts(0, 148, 1024, 552) == 8 && lux_from_counts(0, 148, 1024, 553) == 0);

// Milli-lux rows: 1000 and 200 counts at 16x, 148 cycles are
// (1000 x 8520 - 200 x 15729) / 65536 / 16 = 5.1252 lux; at 1x, 82.004 lux.
static_assert(milli_lux_from_counts(2, 148, 1000, 200) == 5125);
static_assert(milli_lux_from_counts(0, 148, 1000, 200) == 82004);
static_assert(milli_lux_from_counts(2, 148, 40000, 22000) == 0);
static_assert(milli_lux_from_counts(2, 148, 0, 0) == 0);

}  // namespace tsl2581
