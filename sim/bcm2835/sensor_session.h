// The part of a simulated bus library that does not depend on its API: the
// sensor model under the scene, faults, power losses and time scale of the
// QUILLON_SIM_* settings, the sensor's clock, the numbering of transfers and
// of traced calls (with the signal of QUILLON_SIM_SIGNAL_AT). The simulated
// bcm2835 library and the simulated i2c-dev kernel interface both drive one.
//
// The sensor's clock is virtual: it moves only by the program's own waits, by
// the length the program asked for, so what the sensor has integrated at a
// transfer depends on the program's waits and never on how fast or loaded
// the machine is. The real waits last QUILLON_SIM_TIME_SCALE times as long.
#pragma once

#include <cstdint>

#include "sim_settings.h"
#include "tsl2581_model.h"

namespace quillon::sim {

class SensorSession {
 public:
  explicit SensorSession(const Bcm2835SimSettings& settings);

  const Bcm2835SimSettings& settings() const { return settings_; }

  // The sensor's clock starts (again) now: the library's start or the open.
  void restart_clock() { origin_ = now_; }
  // Counts a traced call; the chosen one begins with the chosen signal.
  void call();
  // The program waits `program_ns`: the sensor's clock moves on by that much;
  // returns the nanoseconds the real wait lasts (scaled).
  std::uint64_t wait(std::uint64_t program_ns);
  std::uint64_t wait_ms(unsigned int millis) { return wait(std::uint64_t{millis} * 1'000'000u); }

  // Numbers the next transfer; true when a fault is injected at it
  // (QUILLON_SIM_FAULT_AT): nothing may reach the sensor then.
  bool next_transfer_faulted();
  std::uint64_t transfers() const { return transfers_; }

  // The sensor brought up to the present: every unplug window begun since the
  // last transfer has cut its supply, even one that is over already.
  Tsl2581Model& sensor_now();

 private:
  Picoseconds sensor_time() const { return now_ - origin_; }

  Bcm2835SimSettings settings_;
  Tsl2581Model sensor_;
  Picoseconds now_ = 0;     // the program's waits so far
  Picoseconds origin_ = 0;  // `now_` at the clock's start
  std::uint64_t transfers_ = 0;
  std::uint64_t calls_ = 0;
  std::size_t unplugs_begun_ = 0;  // unplug windows whose power loss has happened
};

}  // namespace quillon::sim
