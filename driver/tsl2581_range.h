// Auto-range: the settings the sensor steps through with the light, from the
// most sensitive to the least, and the rule that picks the next one. Gain
// goes first; then, when the build integrates longer than 64 cycles, 1x at 64
// cycles. Shorter integrations reach no further: below 64 cycles the channel
// saturates at 1024 counts a cycle, the same light whatever the cycles.
//
// A step to a less sensitive setting comes when a channel saturates or
// channel 0 reaches the high-water mark, 7/8 of full scale. A step back comes
// when channel 0 is low enough that the more sensitive setting would read at
// most half the high-water mark: a steady light that caused one step can never
// cause the step back, so nothing swings to and fro.
#pragma once

#include <stdint.h>

#include "tsl2581_settings.h"

namespace tsl2581 {

struct RangeSetting {
  uint8_t gain_index;
  uint8_t timing;  // TIMING register value
  uint16_t cycles;
  uint16_t low_water;  // step to the previous setting below this channel-0 count
  uint16_t wait_ms;    // first integration after the ADC restarts at it
};

constexpr uint16_t kGainFactor[4] = {1, 8, 16, 111};  // by gain index
struct RangeLadder {
  RangeSetting setting[5];
  unsigned count;
  unsigned start;       // the build's own gain and cycles
  uint16_t full_scale;  // the same for every setting
  uint16_t high_water;  // step to the next setting from this channel-0 count on
};

constexpr uint32_t sensitivity(uint8_t gain_index, uint16_t cycles) {
  return uint32_t{kGainFactor[gain_index]} * cycles;
}

constexpr RangeLadder make_ladder(uint8_t start_gain, uint16_t cycles) {
  RangeLadder ladder{};
  ladder.full_scale = full_scale(cycles);
  ladder.high_water = static_cast<uint16_t>(ladder.full_scale - ladder.full_scale / 8);
  auto add = [&ladder](uint8_t gain_index, uint16_t c) {
    ladder.setting[ladder.count++] = {gain_index, timing_value(c), c, 0,
                                      static_cast<uint16_t>(first_integration_wait_ms(c))};
  };
  for (int g = 3; g >= 0; --g) add(static_cast<uint8_t>(g), cycles);
  if (cycles > kFullScaleCycles) add(0, kFullScaleCycles);
  for (unsigned i = 1; i < ladder.count; ++i) {
    const RangeSetting& up = ladder.setting[i - 1];
    RangeSetting& here = ladder.setting[i];
    here.low_water =
        static_cast<uint16_t>(uint32_t{ladder.high_water / 2u} * sensitivity(here.gain_index, here.cycles) /
                              sensitivity(up.gain_index, up.cycles));
  }
  ladder.start = 3u - start_gain;
  return ladder;
}

constexpr RangeLadder kLadder = make_ladder(kGainIndex, kIntegrationCycles);

enum class RangeStep { Stay, LessSensitive, MoreSensitive };

constexpr RangeStep range_step(const RangeLadder& ladder, unsigned index, uint16_t ch0, uint16_t ch1) {
  const bool too_high = ch0 >= ladder.high_water || ch1 >= ladder.full_scale;
  if (too_high) return index + 1 < ladder.count ? RangeStep::LessSensitive : RangeStep::Stay;
  return ch0 < ladder.setting[index].low_water ? RangeStep::MoreSensitive : RangeStep::Stay;
}

// The ladder of the default settings: 111x, 16x, 8x, 1x at 148 cycles, then
// 1x at 64; a step down at 57344 counts, back up below these marks.
constexpr RangeLadder kDefaultLadder = make_ladder(2, 148);
static_assert(kDefaultLadder.count == 5 && kDefaultLadder.start == 1);
static_assert(kDefaultLadder.setting[1].low_water == 4132 && kDefaultLadder.setting[2].low_water == 14336 &&
              kDefaultLadder.setting[3].low_water == 3584 && kDefaultLadder.setting[4].low_water == 12398);
static_assert(kDefaultLadder.setting[4].timing == 0xC0 && kDefaultLadder.setting[4].wait_ms == 195);
static_assert(make_ladder(0, 40).count == 4 && make_ladder(0, 40).start == 3);

}  // namespace tsl2581
