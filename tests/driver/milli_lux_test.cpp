// Exact milli-lux against the real-number lux formula: a scene of known lux
// turned into counts for every gain, and counts at the segment bounds. The
// reference is computed here, in doubles, from the coefficients written out
// as the datasheet's decimals, not from the driver's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tsl2581_lux.h"

namespace {

constexpr double kCycles = 148;
// Divisors that undo the gain, channel 0 and channel 1 (111x differs per channel).
struct Gain {
  uint16_t index;
  const char* name;
  double ch0;
  double ch1;
};
constexpr Gain kGains[] = {{0, "1x", 1, 1}, {1, "8x", 8, 8}, {2, "16x", 16, 16}, {3, "111x", 107, 115}};

// Segment bounds of the ratio ch1/ch0 and coefficients (b, m) over 2^16.
struct Segment {
  double ratio_max;
  double b;
  double m;
};
constexpr Segment kSegments[] = {{154 / 512.0, 0x2148, 0x3D71},
                                 {195 / 512.0, 0x2A37, 0x5B30},
                                 {230 / 512.0, 0x18EF, 0x2DB9},
                                 {276 / 512.0, 0x0FDF, 0x199A}};

double reference_lux(const Gain& g, double cycles, double count0, double count1) {
  const double ch0 = count0 * (kCycles / cycles) / g.ch0;
  const double ch1 = count1 * (kCycles / cycles) / g.ch1;
  if (ch0 <= 0) return 0;
  const double ratio = ch1 / ch0;
  for (const Segment& s : kSegments) {
    if (ratio <= s.ratio_max) return std::max(0.0, (ch0 * s.b - ch1 * s.m) / 65536.0);
  }
  return 0;
}

// What one raw channel-0 count is worth in lux at this gain: the tolerance.
double one_count(const Gain& g, double cycles) { return reference_lux(g, cycles, 1, 0); }

// A scene of `lux` with channel 1 at a quarter of channel 0 (first segment):
// the counts the sensor would give, rounded as the chip does.
void expect_scene(const Gain& g, double cycles, double lux) {
  const double per_count = reference_lux(g, cycles, 1, 0.25);
  const double count0 = std::round(lux / per_count);
  const double count1 = std::round(count0 / 4);
  if (count0 > 65535) return;  // saturated at this gain: no reading to compare
  const double expected = reference_lux(g, cycles, count0, count1);
  const uint32_t milli = tsl2581::milli_lux_from_counts(g.index, static_cast<uint16_t>(cycles),
                                                        static_cast<uint16_t>(count0), static_cast<uint16_t>(count1));
  EXPECT_NEAR(milli / 1000.0, expected, one_count(g, cycles) + 0.0005)
      << lux << " lux at " << g.name << ", " << cycles << " cycles: counts " << count0 << "," << count1;
  // About the scene too, within the rounding of the counts.
  EXPECT_NEAR(milli / 1000.0, lux, 2 * one_count(g, cycles) + 0.0005) << lux << " lux at " << g.name;
}

TEST(MilliLux, ScenesAtEveryGainMatchTheRealFormula) {
  for (const Gain& g : kGains) {
    for (const double lux : {0.3, 0.5, 1.0, 4.5, 280.0}) {
      expect_scene(g, kCycles, lux);
      expect_scene(g, 64, lux);
    }
  }
}

// Ratios just inside each segment bound, and past the last: the segment the
// integer formula picks, at every gain.
TEST(MilliLux, SegmentBoundsAtEveryGainMatchTheRealFormula) {
  for (const Gain& g : kGains) {
    for (const Segment& s : kSegments) {
      for (const double ratio : {s.ratio_max - 0.004, s.ratio_max + 0.004}) {
        const double count0 = 40000;
        // Channel 1 in raw counts for this real ratio of the scaled channels.
        const double count1 = std::round(count0 * ratio * g.ch1 / g.ch0);
        if (count1 > 65535) continue;
        const double expected = reference_lux(g, kCycles, count0, count1);
        const uint32_t milli =
            tsl2581::milli_lux_from_counts(g.index, 148, static_cast<uint16_t>(count0), static_cast<uint16_t>(count1));
        EXPECT_NEAR(milli / 1000.0, expected, one_count(g, kCycles) + 0.0005)
            << "ratio " << ratio << " at " << g.name << ": counts " << count0 << "," << count1;
      }
    }
  }
}

// The whole-lux result stays what it was, and the exact value rounds to it
// within the truncation of the integer formula's scaled channels.
TEST(MilliLux, AgreesWithTheWholeLuxFormula) {
  for (const Gain& g : kGains) {
    for (const uint16_t count0 : {uint16_t{100}, uint16_t{1000}, uint16_t{12345}, uint16_t{40000}, uint16_t{65000}}) {
      const auto count1 = static_cast<uint16_t>(count0 / 4);
      const double whole = tsl2581::lux_from_counts(g.index, 148, count0, count1);
      const double exact = tsl2581::milli_lux_from_counts(g.index, 148, count0, count1) / 1000.0;
      EXPECT_NEAR(exact, whole, 1.0 + exact * 0.002) << g.name << " counts " << count0;
    }
  }
}

TEST(MilliLux, NoLightAndTooMuchInfraredAreZero) {
  EXPECT_EQ(tsl2581::milli_lux_from_counts(2, 148, 0, 0), 0u);
  EXPECT_EQ(tsl2581::milli_lux_from_counts(2, 148, 1000, 1000), 0u);
  EXPECT_EQ(tsl2581::milli_lux_from_counts(2, 148, 1000, 600), 0u);  // past the last segment
  EXPECT_EQ(tsl2581::milli_lux_from_counts(2, 0, 1000, 200), 0u);
  EXPECT_EQ(tsl2581::milli_lux_from_counts(4, 148, 1000, 200), 0u);
}

// The largest counts at the shortest integration stay in range.
TEST(MilliLux, ShortIntegrationAtFullCountsDoesNotOverflow) {
  const double expected = reference_lux(kGains[0], 1, 65535, 0);
  EXPECT_NEAR(tsl2581::milli_lux_from_counts(0, 1, 65535, 0) / 1000.0, expected, 1.0);
}

}  // namespace
