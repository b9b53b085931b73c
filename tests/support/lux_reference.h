// The TSL2581's lux formula in real numbers: the reference the tests hold the
// programs' integer formula, the sensor model and the auto-range readings to.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quillon::test {

// Lux of raw channel counts taken at a gain index (0 1x, 1 8x, 2 16x, 3 111x,
// where the formula divides channel 0 by 107 and channel 1 by 115) and a
// number of integration cycles (148 is the formula's nominal 400 ms).
inline double real_lux(unsigned gain_index, unsigned cycles, std::uint32_t ch0, std::uint32_t ch1) {
  constexpr double kGain0[4] = {1, 8, 16, 107}, kGain1[4] = {1, 8, 16, 115};
  struct Segment {
    double ratio_max, b, m;
  };
  constexpr Segment kSegments[] = {
      {0.30, 0.1300, 0.2400}, {0.38, 0.1649, 0.3562}, {0.45, 0.0974, 0.1786}, {0.54, 0.0620, 0.1000}};
  const double time = 148.0 / cycles;
  const double c0 = ch0 * time / kGain0[gain_index & 3u], c1 = ch1 * time / kGain1[gain_index & 3u];
  if (c0 <= 0) return 0;
  const double ratio = c1 / c0;
  for (const Segment& seg : kSegments) {
    if (ratio <= seg.ratio_max) return std::max(0.0, c0 * seg.b - c1 * seg.m);
  }
  return 0;
}

}  // namespace quillon::test
