// Set-up, pass verdict and set-up again after a fault; see sensor_routine.h.
#include "sensor_routine.h"

#include "TSL2581.h"
#include "TSL2581_binding.h"  // DEV_Bus_Failed
#include "tsl2581_registers.h"

namespace {

// The last set-up had a refused write: the sensor's configuration is unknown.
bool set_up_failed = false;
// A transfer of the running pass failed (its reads, or the set-up before it).
bool pass_failed = false;

void run_driver_set_up() {
#if defined(TSL2581_FIRMWARE) && TSL2581_FIRMWARE
  I2C_DEV_init();
#else
  Init_TSL2581();
#endif
}

}  // namespace

extern "C" {

uint32_t tsl2581_set_up(void) {
  (void)DEV_Bus_Failed();  // judge this set-up's own writes only
  run_driver_set_up();
  set_up_failed = DEV_Bus_Failed() != 0;
  // The data registers hold 0 until the first integration after ADC_EN has
  // ended; waiting that out costs no transfer, unlike polling ADC_VALID.
  return set_up_failed ? 0 : tsl2581::kFirstIntegrationWaitMs;
}

int tsl2581_pass_verdict(void) {
  pass_failed = DEV_Bus_Failed() != 0 || set_up_failed;
  return tsl2581_pass_result(pass_failed ? 1 : 0);
}

int tsl2581_after_pass(void) {
  // Threshold or re-arm writes refused after the verdict count as well: the
  // sensor may have lost its power and with it the configuration.
  const bool failed = DEV_Bus_Failed() != 0 || pass_failed;
  pass_failed = false;
  if (!failed) return TSL2581_NEXT_PAUSE;
  return set_up_failed ? TSL2581_NEXT_SET_UP : TSL2581_NEXT_SET_UP_ANNOUNCED;
}

}  // extern "C"
