// Command line of quillon-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "light_schedule.h"
#include "peripherals/terminal.h"

namespace quillon::sim {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class IntForce { kNone, kLow, kHigh };

// What drives OSC_IN: a crystal (needs HSEBYP clear), an external 8 MHz clock
// such as the ST-LINK's MCO (needs HSEBYP set), or nothing.
enum class HseSource { kCrystal, kExternal, kNone };

struct Options {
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
  std::string vcd;
  bool stats = false;
  std::uint64_t seed = 1;
  bool help = false;
  bool version = false;
  std::vector<std::string> warnings;      // options that have no effect together
  std::optional<std::uint16_t> gdb_port;  // gdb server on 127.0.0.1 (0: any free port)
  bool gdb_wait = false;                  // halt before the first instruction until gdb attaches
  bool serial_pty = false;                // the console on a pseudo-terminal instead of stdout
  std::string control;                    // live scene commands: "-" (standard input), a FIFO or a file
  // --- clock, console, light, strictness
  bool strict = false;                       // the first reported problem ends the run
  TerminalFormat terminal;                   // what the console's terminal reads
  std::vector<LightSchedule::Point> lux_at;  // --lux-at and --scene together
  // --- watchdog, console input, saved settings
  std::uint32_t lsi_hz = 40'000;  // the LSI that clocks the independent watchdog (30..60 kHz)
  struct Typed {
    double at_s;
    std::string text;  // escapes resolved
  };
  std::vector<Typed> typed;  // --type: sent on the console's RX, in time order
  std::string flash_state;   // the last flash page kept in this file between runs
};

// Throws UsageError with a one-line reason.
Options parse_options(int argc, const char* const* argv);
const char* usage_text();

}  // namespace quillon::sim
