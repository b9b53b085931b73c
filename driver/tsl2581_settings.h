// The sensor settings of this build. They arrive as definitions from the
// build's cache options (cmake/quillon_settings.cmake, applied by
// quillon_add_driver); everything the programs derive from them is here.
#pragma once

#include <stdint.h>

#if !defined(QUILLON_GAIN_INDEX) || !defined(QUILLON_INTEGRATION_CYCLES) || !defined(QUILLON_THRESHOLD_LOW) || \
    !defined(QUILLON_THRESHOLD_HIGH) || !defined(QUILLON_PASS_PAUSE_MS) || !defined(QUILLON_AUTO_RANGE)
#error "the sensor settings come from the build: compile the driver through quillon_add_driver"
#endif

namespace tsl2581 {

constexpr uint8_t kGainIndex = QUILLON_GAIN_INDEX;  // ANALOG: 0 1x, 1 8x, 2 16x, 3 111x
constexpr uint16_t kIntegrationCycles = QUILLON_INTEGRATION_CYCLES;
constexpr uint16_t kThresholdLow = QUILLON_THRESHOLD_LOW;  // raw channel-0 counts
constexpr uint16_t kThresholdHigh = QUILLON_THRESHOLD_HIGH;
constexpr uint32_t kPassPauseMs = QUILLON_PASS_PAUSE_MS;
constexpr bool kAutoRange = QUILLON_AUTO_RANGE != 0;

constexpr uint8_t timing_value(uint16_t cycles) { return static_cast<uint8_t>(256u - cycles); }
constexpr uint8_t kTimingValue = timing_value(kIntegrationCycles);

// One integration cycle lasts about 2.7 ms of the chip's own oscillator. The
// first integration after ADC_EN ends cycles x 2.7 ms later; the wait adds
// one part in eight for the spread of that oscillator.
constexpr uint32_t kIntegrationCycleUs = 2700;
constexpr uint32_t first_integration_wait_ms(uint16_t cycles) {
  return (uint32_t{cycles} * kIntegrationCycleUs * 9 / 8 + 999) / 1000;
}
constexpr uint32_t kFirstIntegrationWaitMs = first_integration_wait_ms(kIntegrationCycles);

// A channel collects at most 1024 counts a cycle, and its register holds 16
// bits: from 64 cycles on the register, below that the cycles set the limit.
constexpr uint16_t kCountsPerCycle = 1024;
constexpr uint16_t kFullScaleCycles = 64;
constexpr uint16_t full_scale(uint16_t cycles) {
  return cycles >= kFullScaleCycles ? uint16_t{0xFFFF} : static_cast<uint16_t>(cycles * kCountsPerCycle);
}
constexpr uint16_t kFullScale = full_scale(kIntegrationCycles);

static_assert(kGainIndex <= 3, "QUILLON_GAIN_INDEX: 0..3");
static_assert(kIntegrationCycles >= 1 && kIntegrationCycles <= 255, "QUILLON_INTEGRATION_CYCLES: 1..255");
static_assert(QUILLON_THRESHOLD_LOW <= QUILLON_THRESHOLD_HIGH && QUILLON_THRESHOLD_HIGH <= 0xFFFF);
static_assert(timing_value(148) == 0x6C && timing_value(1) == 0xFF);
static_assert(first_integration_wait_ms(148) == 450 && first_integration_wait_ms(64) == 195);
static_assert(full_scale(148) == 0xFFFF && full_scale(64) == 0xFFFF && full_scale(63) == 64512 &&
              full_scale(1) == 1024);

}  // namespace tsl2581
