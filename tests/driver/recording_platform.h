// A platform for the driver's measuring pass (measuring_pass.h) in the
// driver's tests. It writes down what a console would show and what came
// between the lines:
//   "init" the set-up line; "set-up" a set-up, seen on the bus as the chip's
//   power-up wait; "wait" the wait for the first integration after it, which
//   a set-up with a refused write does not ask for; "w:<ms>" an auto-range
//   step's wait; "lux" (with lux_values "lux <value>"), "saturated",
//   "not-responding" the pass's line; "pause" the pause between passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TSL2581.h"
#include "pass_report.h"
#include "recording_device.h"
#include "sensor_routine.h"

namespace quillon::test {

struct RecordingPlatform {
  std::string log;
  // The waits the set-ups asked for, in order.
  std::vector<uint32_t> set_up_waits;
  // "lux <value>": the value calculateLux returned.
  bool lux_values = false;
  // Before each reading after an auto-range step: the next counts' script.
  std::function<void()> next_reading;
  // The interrupt step after the line (the firmware's thresholds and re-arm).
  std::function<void()> interrupt;

  uint16_t gain_index() { return tsl2581_gain_index(); }
  uint16_t cycles() { return tsl2581_integration_cycles(); }
  void wait(uint32_t ms) {
    note_set_ups();
    if (setting_up_) {
      setting_up_ = false;
      set_up_waits.push_back(ms);
      log += "wait ";
      return;
    }
    log += "w:" + std::to_string(ms) + " ";
    if (next_reading) next_reading();
  }
  uint32_t after_set_up(uint32_t ms) {
    note_set_ups();
    setting_up_ = true;
    return ms;
  }
  void report(int verdict, uint32_t lux) {
    note_set_ups();
    switch (verdict) {
      case PASS_BUS_FAULT: log += "not-responding "; break;
      case PASS_SATURATED: log += "saturated "; break;
      default: log += lux_values ? "lux " + std::to_string(lux) + " " : "lux "; break;
    }
  }
  void interrupt_step() {
    if (interrupt) interrupt();
  }
  void announce_set_up() {
    note_set_ups();
    log += "init ";
  }
  void pause() {
    note_set_ups();
    log += "pause ";
  }
  void checkpoint() { note_set_ups(); }

 private:
  static constexpr uint32_t kPowerUpMs = 2000;
  std::size_t ops_seen_ = RecordingDevice::instance().ops().size();
  bool setting_up_ = false;

  // The set-ups on the bus since the last hook, in order with the hooks' words.
  void note_set_ups() {
    const std::vector<BusOp>& ops = RecordingDevice::instance().ops();
    for (; ops_seen_ < ops.size(); ++ops_seen_) {
      if (ops[ops_seen_] == BusOp::wait(kPowerUpMs)) log += "set-up ";
    }
  }
};

}  // namespace quillon::test
