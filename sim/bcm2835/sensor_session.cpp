/*
 * Sets the sensor model up once from the settings, then keeps it in step with elapsed time. For
 * each transfer, next_transfer_faulted gives the number and decides whether a fault hits;
 * sensor_now then plays out due power losses and advances the model before bytes move. Waits are
 * multiplied by the time scale and the sensor's clock is divided by it, so the two stay matched.
 */
#include "sensor_session.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>

#include "light_schedule.h"

namespace quillon::sim {
namespace {

constexpr double kDefaultLux = 100.0;  // the sensor model's scene without QUILLON_SIM_LUX

Picoseconds sensor_seconds(double s) { return static_cast<Picoseconds>(s * 1e12); }

}  // namespace

SensorSession::SensorSession(const Bcm2835SimSettings& settings) : settings_(settings), sensor_(settings.id) {
  sensor_.set_present(!settings_.no_sensor);
  sensor_.set_clock_ppm(settings_.sensor_clock_ppm);
  if (settings_.counts) sensor_.set_counts(settings_.counts->first, settings_.counts->second);
  if (settings_.lux) sensor_.set_lux(*settings_.lux);
  if (!settings_.lux_at.empty()) {
    LightSchedule schedule;
    schedule.set_start(settings_.lux.value_or(kDefaultLux));
    for (const LightSchedule::Point& p : settings_.lux_at) schedule.add(p);
    sensor_.set_schedule(schedule);
  }
}

void SensorSession::call() {
  ++calls_;
  if (settings_.signal_at && settings_.signal_at->first == calls_) kill(getpid(), settings_.signal_at->second);
}

std::uint64_t SensorSession::wait_ns(unsigned int millis) const {
  // 2000 ms at scale 0.01 becomes 20,000,000 ns, a 20 ms sleep.
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(millis) * 1e6 * settings_.time_scale));
}

bool SensorSession::next_transfer_faulted() {
  ++transfers_;
  return settings_.fault_at.count(transfers_) != 0;
}

// Wall time since the clock's start, sped up by 1/scale.
Picoseconds SensorSession::sensor_time() const {
  const double elapsed_ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin_).count());
  const double ps = elapsed_ns * 1000.0 / settings_.time_scale;
  // Converting a double beyond the integer's range is undefined, so time stops at 18 million
  // sensor seconds.
  return ps >= 1.8e19 ? Picoseconds{18'000'000'000'000'000'000u} : static_cast<Picoseconds>(ps);
}

Tsl2581Model& SensorSession::sensor_now() {
  const Picoseconds now = sensor_time();
  for (; unplugs_begun_ < settings_.unplug.size(); ++unplugs_begun_) {
    const Picoseconds from = sensor_seconds(settings_.unplug[unplugs_begun_].first);
    if (from > now) break;
    // The model must live through the time up to the loss before the power cycle, and only
    // afterwards move on to now.
    sensor_.advance_to(from);
    sensor_.power_cycle();
  }
  bool unplugged = false;
  for (const auto& [from, to] : settings_.unplug) {
    unplugged = unplugged || (now >= sensor_seconds(from) && now < sensor_seconds(to));
  }
  sensor_.set_present(!settings_.no_sensor && !unplugged);
  sensor_.advance_to(now);
  return sensor_;
}

}  // namespace quillon::sim
