// Set-up, pass verdict and set-up again after a fault; see sensor_routine.h.
#include "sensor_routine.h"

#include "TSL2581.h"
#include "TSL2581_binding.h"  // DEV_Bus_Failed
#include "tsl2581_lux.h"
#include "tsl2581_range.h"
#include "tsl2581_registers.h"
#include "tsl2581_settings.h"

namespace {

// The last set-up had a refused write: the sensor's configuration is unknown.
bool set_up_failed = false;
// A transfer of the running pass failed (its reads, or the set-up before it),
// or the sensor was found no longer set up.
bool pass_failed = false;
// CONTROL was read in the running pass: once is enough.
bool control_checked = false;

#if TSL2581_SETTING_CHANGES
using tsl2581::RangeStep;
#if QUILLON_RUN_TIME_SETTINGS
// The ladder from the setting chosen at start; ranging only when asked for.
tsl2581::RangeLadder ladder = tsl2581::kLadder;
bool ranging = tsl2581::kAutoRange;
#else
constexpr const tsl2581::RangeLadder& ladder = tsl2581::kLadder;
constexpr bool ranging = true;
#endif
unsigned range_index = ladder.start;
// Steps of the running pass: once one went to a less sensitive setting, none
// goes back before the next pass.
bool stepped_down = false;

uint32_t first_integration_wait() { return ladder.setting[range_index].wait_ms; }
uint16_t full_scale() { return ladder.full_scale; }
#else
uint32_t first_integration_wait() { return tsl2581::kFirstIntegrationWaitMs; }
uint16_t full_scale() { return tsl2581::kFullScale; }
#endif

void run_driver_set_up() {
#if defined(TSL2581_FIRMWARE) && TSL2581_FIRMWARE
  I2C_DEV_init();
#else
  Init_TSL2581();
#endif
}

// A sensor that lost its supply while the bus was idle comes back in its
// power-on state: powered down, ADC off, both channels 0, and it answers every
// transfer. Only CONTROL tells it from a dark scene, so it is read when both
// channels are 0 and no more than once a pass; any other count proves the
// chip is integrating, and the passes keep their four reads. A loss during an
// auto-range step's wait is found on the next pass.
bool sensor_lost_its_set_up() {
  if (control_checked || Channel_0 != 0 || Channel_1 != 0) return false;
  control_checked = true;
  constexpr uint8_t kRunning = tsl2581::kControlPower | tsl2581::kControlAdcEnable;
  const uint8_t control = tsl2581_bus_read(tsl2581::read_command(tsl2581::Reg::Control));
  const bool refused = DEV_Bus_Failed() != 0;
  return refused || (control & kRunning) != kRunning;
}

}  // namespace

extern "C" {

uint32_t tsl2581_set_up(void) {
  (void)DEV_Bus_Failed();  // judge this set-up's own writes only
  run_driver_set_up();
  set_up_failed = DEV_Bus_Failed() != 0;
  // The data registers hold 0 until the first integration after ADC_EN has
  // ended; waiting that out costs no transfer, unlike polling ADC_VALID.
  return set_up_failed ? 0 : first_integration_wait();
}

int tsl2581_pass_verdict(void) {
  pass_failed = pass_failed || DEV_Bus_Failed() != 0 || set_up_failed;
  pass_failed = pass_failed || sensor_lost_its_set_up();
  return tsl2581_pass_result(pass_failed ? 1 : 0, full_scale());
}

int tsl2581_after_pass(void) {
  // Threshold or re-arm writes refused after the verdict count as well: the
  // sensor may have lost its power and with it the configuration.
  const bool failed = DEV_Bus_Failed() != 0 || pass_failed;
  pass_failed = false;
  control_checked = false;
#if TSL2581_SETTING_CHANGES
  stepped_down = false;
#endif
  if (!failed) return TSL2581_NEXT_PAUSE;
  return set_up_failed ? TSL2581_NEXT_SET_UP : TSL2581_NEXT_SET_UP_ANNOUNCED;
}

#if TSL2581_SETTING_CHANGES
uint16_t tsl2581_gain_index(void) { return ladder.setting[range_index].gain_index; }

uint16_t tsl2581_integration_cycles(void) { return ladder.setting[range_index].cycles; }

uint32_t tsl2581_range_step(void) {
  // Counts from a failed transfer say nothing about the light.
  pass_failed = pass_failed || DEV_Bus_Failed() != 0;
  if (!ranging || pass_failed || set_up_failed) return 0;
  // Before the zeros of a chip that lost its set-up ask for more gain.
  if (sensor_lost_its_set_up()) {
    pass_failed = true;
    return 0;
  }
  const RangeStep step = tsl2581::range_step(ladder, range_index, Channel_0, Channel_1);
  if (step == RangeStep::Stay || (step == RangeStep::MoreSensitive && stepped_down)) return 0;
  if (step == RangeStep::LessSensitive) {
    ++range_index;
    stepped_down = true;
  } else {
    --range_index;
  }
  const tsl2581::RangeSetting& next = ladder.setting[range_index];
  SET_Gain_Timing(next.gain_index, next.timing);
  // A refused write leaves the chip's setting unknown: the pass reports the
  // fault and the set-up after it programs this setting again.
  pass_failed = DEV_Bus_Failed() != 0;
  return pass_failed ? 0 : next.wait_ms;
}
#endif

#if QUILLON_RUN_TIME_SETTINGS
void tsl2581_choose_setting(uint8_t gain_index, uint16_t cycles, int auto_range) {
  ladder = tsl2581::make_ladder(gain_index, cycles);
  ranging = auto_range != 0;
  range_index = ladder.start;
  const tsl2581::RangeSetting& start = ladder.setting[range_index];
  Select_Gain_Timing(start.gain_index, start.timing);
}

uint32_t tsl2581_milli_lux(void) {
  return tsl2581::milli_lux_from_counts(tsl2581_gain_index(), tsl2581_integration_cycles(), Channel_0, Channel_1);
}
#endif

}  // extern "C"
