// ID line, set-up, then one pass about every half second; after a failed
// transfer the sensor is set up again in place of the pause. A stop signal is
// taken after each step and inside every wait.
#include "measuring_loop.h"

#include <cstdint>

#include "TSL2581.h"
#include "console_output.h"
#include "device_layer.h"
#include "sensor_routine.h"
#include "stop_signals.h"
#include "tsl2581_settings.h"

namespace {

constexpr uint8_t kIdMask = 0xF0;
constexpr unsigned int kPassPauseMs = tsl2581::kPassPauseMs;

PassObserver pass_observer = nullptr;

void print_id(uint8_t id) {
  if (DEV_Bus_Failed()) {
    console_print("READ ID failed: sensor not responding\n\t");
  } else {
    console_print("READ ID = 0x%02X\n\t", id & kIdMask);
  }
}

// Sets the sensor up and waits for its first integration when that worked;
// a stop signal ends the wait at once.
void set_up_sensor() {
  const uint32_t wait_ms = tsl2581_set_up();
  stop_if_requested();
  if (wait_ms != 0) pause_unless_stopped(wait_ms);
}

// One reading at the sensor's setting; with auto-range taken again after each
// change of setting, so it comes from one integration at one setting.
uint32_t measure() {
  uint32_t lux = calculateLux(tsl2581_gain_index(), tsl2581_integration_cycles());
  for (uint32_t wait_ms = tsl2581_range_step(); wait_ms != 0; wait_ms = tsl2581_range_step()) {
    stop_if_requested();
    pause_unless_stopped(wait_ms);
    lux = calculateLux(tsl2581_gain_index(), tsl2581_integration_cycles());
  }
  return lux;
}

void print_pass(uint32_t lux) {
  switch (tsl2581_pass_verdict()) {
    case PASS_BUS_FAULT: console_print("sensor not responding \r\n"); break;
    case PASS_SATURATED: console_print("too bright: sensor saturated \r\n"); break;
    default: console_print("lux = %d \r\n", static_cast<int>(lux)); break;
  }
}

void report_pass(uint32_t lux) {
  if (pass_observer == nullptr) return;
  pass_observer(PassReading{tsl2581_pass_verdict(), lux, Channel_0, Channel_1, tsl2581_gain_index(),
                            tsl2581_integration_cycles()});
}

}  // namespace

void set_pass_observer(PassObserver observer) { pass_observer = observer; }

void run_measuring_loop() {
  stop_if_requested();

  const uint8_t id = Read_ID();
  stop_if_requested();
  print_id(id);

  console_puts("---- i2c sensor init ----");
  stop_if_requested();
  // A failed set-up write is reported by the first pass.
  set_up_sensor();

  for (;;) {
    const uint32_t lux = measure();
    stop_if_requested();
    print_pass(lux);
    report_pass(lux);
    stop_if_requested();
    // After any failed transfer the sensor is set up again in place of the pause.
    switch (tsl2581_after_pass()) {
      case TSL2581_NEXT_SET_UP_ANNOUNCED: console_puts("---- i2c sensor init ----"); [[fallthrough]];
      case TSL2581_NEXT_SET_UP: set_up_sensor(); break;
      default: pause_unless_stopped(kPassPauseMs); break;
    }
    stop_if_requested();
  }
}
