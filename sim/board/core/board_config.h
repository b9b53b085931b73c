// What the simulated board is built with: the image, the scene the sensor
// sees, the faults on its bus, the clocks, the console's terminal and how the
// run is timed and reported. The program's command line fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "light_schedule.h"
#include "peripherals/terminal.h"

namespace quillon::sim {

enum class IntForce { kNone, kLow, kHigh };

// What drives OSC_IN: a crystal (needs HSEBYP clear), an external 8 MHz clock
// such as the ST-LINK's MCO (needs HSEBYP set), or nothing.
enum class HseSource { kCrystal, kExternal, kNone };

struct BoardConfig {
  std::string elf = "build/firmware/Quillon.elf";
  bool fast = false;             // no pacing to wall time
  std::optional<double> time_s;  // stop after this much simulated time
  bool no_ff = false;            // no fast-forward of idle and poll loops
  std::optional<double> lux;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> counts;
  bool no_sensor = false;
  IntForce int_force = IntForce::kNone;  // PA8 forced low or high
  HseSource hse = HseSource::kCrystal;
  double nack_rate = 0;
  std::vector<std::uint64_t> nack_at;
  std::vector<std::pair<double, double>> unplug;  // seconds
  std::optional<double> sda_stuck_s;
  std::optional<double> sda_stuck_end_s;                // SDA released again then
  std::optional<std::pair<double, unsigned>> sda_hold;  // from T, the sensor holds SDA for N clocks
  std::optional<double> busy_lock_s;                    // I2C1 BUSY locked by the analog filter from T
  std::vector<std::uint64_t> nack_byte;                 // data bytes refused (1-based)
  std::uint64_t rise_time_ns = 1000;                    // a released bus line rises over this
  double sensor_clock_ppm = 0;                          // the sensor's cycle this much longer (+) or shorter
  bool trace = false;
  bool stats = false;
  std::uint64_t seed = 1;
  // A debugger will be attached (Board::attach): the core stops at every
  // instruction boundary for it, WFI included.
  bool debugger = false;
  // --- clock, console, light, strictness
  bool strict = false;                       // the first reported problem ends the run
  TerminalFormat terminal;                   // what the console's terminal reads
  std::vector<LightSchedule::Point> lux_at;  // the light schedule's points (--lux-at and --scene)
  // --- watchdog, console input, saved settings
  std::uint32_t lsi_hz = 40'000;  // the LSI that clocks the independent watchdog (30..60 kHz)
  struct Typed {
    double at_s;
    std::string text;  // escapes resolved
  };
  std::vector<Typed> typed;  // sent on the console's RX, in time order
  std::string flash_state;   // the last flash page kept in this file between runs
};

}  // namespace quillon::sim
