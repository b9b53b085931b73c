// The part of a simulated bus library that does not depend on its API: the
// sensor model under the scene, faults, power losses and time scale of the
// QUILLON_SIM_* settings, the sensor's clock, the numbering of transfers and
// of traced calls (with the signal of QUILLON_SIM_SIGNAL_AT). The simulated
// bcm2835 library and the simulated i2c-dev kernel interface both drive one.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim_settings.h"
#include "tsl2581_model.h"

namespace quillon::sim {

class SensorSession {
 public:
  explicit SensorSession(const Bcm2835SimSettings& settings);

  const Bcm2835SimSettings& settings() const { return settings_; }

  // The sensor's clock starts (again) now: the library's start or the open.
  void restart_clock() { origin_ = Clock::now(); }
  // Counts a traced call; the chosen one begins with the chosen signal.
  void call();
  // Nanoseconds of a wait of `millis` on the scaled clock.
  std::uint64_t wait_ns(unsigned int millis) const;

  // Numbers the next transfer; true when a fault is injected at it
  // (QUILLON_SIM_FAULT_AT): nothing may reach the sensor then.
  bool next_transfer_faulted();
  std::uint64_t transfers() const { return transfers_; }

  // The sensor brought up to the present: every unplug window begun since the
  // last transfer has cut its supply, even one that is over already.
  Tsl2581Model& sensor_now();

 private:
  using Clock = std::chrono::steady_clock;

  Picoseconds sensor_time() const;

  Bcm2835SimSettings settings_;
  Tsl2581Model sensor_;
  Clock::time_point origin_ = Clock::now();
  std::uint64_t transfers_ = 0;
  std::uint64_t calls_ = 0;
  std::size_t unplugs_begun_ = 0;  // unplug windows whose power loss has happened
};

}  // namespace quillon::sim
