// The measuring loop shared by the Linux programs: the ID line, the sensor's
// set-up and one line per pass, until a stop signal. The program's device
// layer is up (DEV_ModuleInit returned 0) and the stop signals are installed.
#pragma once

#include <cstdint>

// One finished pass, for an output beside the console (the MQTT publisher).
struct PassReading {
  int verdict;  // PASS_LUX, PASS_BUS_FAULT or PASS_SATURATED
  uint32_t lux;
  uint16_t channel_0;
  uint16_t channel_1;
  uint16_t gain_index;
  uint16_t cycles;
};
using PassObserver = void (*)(const PassReading& pass);
// Called after each pass's console line; none by default.
void set_pass_observer(PassObserver observer);

[[noreturn]] void run_measuring_loop();
