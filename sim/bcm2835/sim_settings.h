// Settings of the simulated bcm2835 library, read from the environment once,
// when the library is first used. Only the simulated library reads them:
//
//   QUILLON_SIM_COUNTS="ch0,ch1"  every integration delivers exactly these raw
//                                 counts (0..65535 each)
//   QUILLON_SIM_LUX=L             scene illuminance in lux (>= 0); the sensor
//                                 model derives its counts from gain and time.
//                                 At most one of COUNTS and LUX; neither: the
//                                 model's own default scene
//   QUILLON_SIM_LUX_AT="T:L,T:~L" light schedule on the sensor's clock: a step
//                                 to L lux at T seconds, or (~) a ramp reaching
//                                 L at T; before the first point LUX (or 100)
//   QUILLON_SIM_ID=0x9B           content of the ID register (0..255, C notation)
//   QUILLON_SIM_NO_SENSOR=1       nothing answers at 0x39: every transfer NACKs
//   QUILLON_SIM_FAULT_AT=N[,M..]  the Nth I2C transfer (writes and reads counted
//                                 together from 1) fails with
//                                 BCM2835_I2C_REASON_ERROR_NACK, nothing reaching
//                                 the sensor
//   QUILLON_SIM_UNPLUG=T1,T2[,T3,T4..]  the sensor loses bus and supply from T1 to
//                                 T2 seconds of sensor time after bcm2835_init
//                                 (pairs, each window after the one before); it
//                                 comes back in its power-on state
//   QUILLON_SIM_TIME_SCALE=S      waits last S times their length and the sensor's
//                                 clock runs 1/S times as fast (default 1; 0.01
//                                 makes everything a hundred times faster)
//   QUILLON_SIM_SENSOR_CLOCK_PPM=P  the sensor's oscillator: each integration
//                                 cycle P ppm longer (slow, +) or shorter (-),
//                                 within +-200000 (default 0)
//   QUILLON_SIM_TRACE=file        one line per library call, written as it happens
//   QUILLON_SIM_INIT_FAIL=1       bcm2835_init fails as without /dev/mem
//   QUILLON_SIM_BEGIN_FAIL=1      bcm2835_i2c_begin returns 0, as for a non-root user
//   QUILLON_SIM_CORE_CLOCK_MHZ=M  the VideoCore core clock the BSC divider
//                                 divides (default 250; 400 on a Pi 3 or
//                                 Zero 2, 500 or 550 on a Pi 4); a transfer
//                                 with SCL above 400 kHz is reported on
//                                 standard error
//   QUILLON_SIM_SIGNAL_AT=N,S     the process sends itself signal S (a number)
//                                 as the Nth call (counted from 1 as the trace
//                                 lines are) begins: a stop at an exact point
//
// Flags take 0 or 1. A malformed value ends the process with status 2 and a
// message on standard error naming the variable.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "light_schedule.h"

namespace quillon::sim {

struct Bcm2835SimSettings {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> counts;
  std::optional<double> lux;
  std::vector<LightSchedule::Point> lux_at;  // empty: no schedule
  std::uint8_t id = 0x9B;
  bool no_sensor = false;
  std::set<std::uint64_t> fault_at;
  std::vector<std::pair<double, double>> unplug;  // [from, to) in sensor seconds
  double time_scale = 1.0;
  std::string trace_path;  // empty: no trace
  bool init_fail = false;
  bool begin_fail = false;
  double core_clock_mhz = 250.0;
  double sensor_clock_ppm = 0.0;
  std::optional<std::pair<std::uint64_t, int>> signal_at;  // call number, signal
};

// A flag's value: "1" true, "0" false; nothing for any other text.
std::optional<bool> parse_flag(const std::string& text);

// The message for a malformed value: NAME="value": expected ...
std::string complaint(const char* name, const std::string& value, const char* expected);

// "N[,M..]": transfer numbers from 1, added to `numbers`; false when malformed.
bool parse_transfer_numbers(const std::string& text, std::set<std::uint64_t>& numbers);

// Looks a variable up; nullptr when it is not set.
using EnvLookup = const char* (*)(const char* name);

// Fills `settings` from the variables; on a malformed value returns the
// message that names it and leaves the rest undefined.
std::optional<std::string> parse_bcm2835_sim_settings(EnvLookup lookup, Bcm2835SimSettings& settings);

}  // namespace quillon::sim
