// The measuring pass every program runs, written once: the reading (with
// auto-range, again after each change of setting), the verdict and its line,
// the interrupt step, then a new set-up after a failed transfer or else the
// pause. A program's loop is
//
//   announce the set-up; tsl2581::set_up_sensor(platform);
//   for (;;) tsl2581::measuring_pass(platform);
//
// The platform supplies what differs between the programs: how it waits,
// what it prints, where a stop may end the run. Its hooks are plain member
// functions, so the firmware's are inlined and cost no pointer table.
#ifndef QUILLON_MEASURING_PASS_H
#define QUILLON_MEASURING_PASS_H

#include <stdint.h>

#include "TSL2581.h"
#include "pass_report.h"
#include "sensor_routine.h"

namespace tsl2581 {

template <class Platform>
concept MeasuringPlatform = requires(Platform& platform, uint32_t ms, int verdict, uint32_t lux) {
  // The setting calculateLux scales the counts by.
  platform.gain_index();
  platform.cycles();
  // A wait for the sensor: its first integration, an auto-range step's.
  platform.wait(ms);
  // After a set-up that worked, the program's own writes; returns the wait
  // for the first integration (`ms`, or the wait at a setting it changed).
  platform.after_set_up(ms);
  // The pass's line (or record) for a PASS_* verdict; `lux` from calculateLux.
  platform.report(verdict, lux);
  // After the line: thresholds, the interrupt line, re-arm; or nothing.
  platform.interrupt_step();
  // The set-up line again, before a set-up after a fault.
  platform.announce_set_up();
  // Between clean passes.
  platform.pause();
  // Where a stop may end the run, after each step that took a transfer.
  platform.checkpoint();
};

// Sets the sensor up and, when every write was acknowledged, waits for its
// first integration; a refused write is the next pass's bus fault.
template <MeasuringPlatform Platform>
void set_up_sensor(Platform& platform) {
  uint32_t wait_ms = tsl2581_set_up();
  platform.checkpoint();
  if (wait_ms == 0u) return;
  wait_ms = platform.after_set_up(wait_ms);
  platform.wait(wait_ms);
}

// One reading at the sensor's setting; with auto-range taken again after
// each change of setting, so it comes from one integration at one setting.
template <MeasuringPlatform Platform>
uint32_t measure(Platform& platform) {
  uint32_t lux = calculateLux(platform.gain_index(), platform.cycles());
  for (uint32_t wait_ms = tsl2581_range_step(); wait_ms != 0u; wait_ms = tsl2581_range_step()) {
    platform.checkpoint();
    platform.wait(wait_ms);
    lux = calculateLux(platform.gain_index(), platform.cycles());
  }
  return lux;
}

template <MeasuringPlatform Platform>
void measuring_pass(Platform& platform) {
  const uint32_t lux = measure(platform);
  platform.checkpoint();
  platform.report(tsl2581_pass_verdict(), lux);
  platform.interrupt_step();
  platform.checkpoint();
  // After any failed transfer the sensor is set up again in place of the
  // pause; a set-up that fails returns at once, so while the fault lasts a
  // pass still comes about every 2 s.
  switch (tsl2581_after_pass()) {
    case TSL2581_NEXT_SET_UP_ANNOUNCED: platform.announce_set_up(); [[fallthrough]];
    case TSL2581_NEXT_SET_UP: set_up_sensor(platform); break;
    default: platform.pause(); break;
  }
  platform.checkpoint();
}

}  // namespace tsl2581

#endif  // QUILLON_MEASURING_PASS_H
