// The settings the measuring loop runs with: the build's at reset, changed at
// run time by the console's commands.
#pragma once

#include <stdint.h>

#include "tsl2581_settings.h"

struct RunSettings {
  uint8_t gain_index;                      // ANALOG 0..3: 1x, 8x, 16x, 111x
  uint16_t cycles;                         // integration cycles
  uint32_t pause_ms;                       // between passes
  uint16_t threshold_low, threshold_high;  // raw channel-0 counts
  uint32_t attenuation_milli;              // lux x attenuation / 1000 (behind glass: 1 / transmittance)
  uint8_t decimals;                        // digits after the point, 0..3
  bool format_json;                        // one JSON record a pass instead of the text lines
};

inline constexpr uint32_t kAttenuationOne = 1000;
// The build's settings, the run's at reset.
inline constexpr RunSettings kBuiltSettings = {tsl2581::kGainIndex,
                                               tsl2581::kIntegrationCycles,
                                               tsl2581::kPassPauseMs,
                                               tsl2581::kThresholdLow,
                                               tsl2581::kThresholdHigh,
                                               kAttenuationOne,
                                               0,
                                               false};

extern "C" {
extern RunSettings run_settings;
// Bus faults (passes that reported one) since reset, for `status`.
extern uint32_t bus_fault_passes;
// RCC_CSR's reset flags as this start found them.
extern uint32_t reset_flags;
// Programs the run's gain and cycles into the sensor (ADC restarted);
// returns the wait for the first integration at them.
uint32_t Program_Gain_Cycles(void);
// The same after a set-up, which wrote the build's: only when the run's
// differ (0: nothing changed).
uint32_t Apply_Gain_Cycles(void);
// "1x", "8x", "16x", "111x" by ANALOG index.
const char* Gain_Name(uint16_t gain_index);
}
