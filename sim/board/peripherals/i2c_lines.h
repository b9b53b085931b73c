// SCL and SDA of the sensor bus: open-drain wires with pull-ups, each low
// while any of its drivers pulls it low (wired-AND). The drivers are the I2C1
// controller, the GPIO output stage of PB8/PB9, a board fault on SDA and the
// sensor holding SDA.
//
// A released wire is not high at once: the pull-up charges the line over the
// rise time, and the wire reads low until then; pulled low again before, it
// never rose. Falling is immediate.
//
// The controller knows the edges of a byte when the byte starts, so it
// schedules its levels ahead of time; the other drivers change at the
// current time. advance_to() applies every change in time order, records the
// wire edges for the waveform and counts what a device on the wires sees:
// rising and falling edges per wire, SCL clocks long enough for the sensor to
// see, and STOP conditions. SCL phases made by the GPIO driver alone that are
// shorter than the I2C minimum are kept for the model to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "peripherals/bus_edges.h"

namespace quillon::sim {

// The board's pull-ups on the bus: 1 us from low to high.
inline constexpr Picoseconds kDefaultRiseTime = 1'000'000;

class I2cLines {
 public:
  enum Driver : unsigned { kController, kGpio, kBoardFault, kSensor, kDriverCount };

  // Standard-mode minimum SCL low and high times.
  static constexpr Picoseconds kMinLow = 4'700'000, kMinHigh = 4'000'000;
  // The sensor (a 400 kHz part) needs SCL high this long to take a clock.
  static constexpr Picoseconds kSensorMinHigh = 600'000;

  explicit I2cLines(Picoseconds rise_time = kDefaultRiseTime) : rise_time_(rise_time) {}

  Picoseconds rise_time() const { return rise_time_; }

  void schedule(Driver d, Wire w, bool level, Picoseconds at);
  // Forgets the driver's changes scheduled after `t` (a transfer cut short).
  void cancel_after(Driver d, Picoseconds t);
  void advance_to(Picoseconds now);

  // The wire as of the last advance_to().
  bool level(Wire w) const { return wire_[index(w)]; }
  bool pulls_low(Driver d, Wire w) const { return !drive_[d][index(w)]; }
  // Some driver other than `self` pulls the wire low.
  bool held_low_by_other(Driver self, Wire w) const;
  std::uint64_t rises(Wire w) const { return rises_[index(w)]; }
  std::uint64_t falls(Wire w) const { return falls_[index(w)]; }
  // SCL falls after a high phase the sensor could see.
  std::uint64_t clocks() const { return clocks_; }
  std::uint64_t stops() const { return stops_; }
  // Some driver changes a wire, or a released wire finishes rising, at or before `t`.
  bool changes_until(Picoseconds t) const { return next_change() <= t; }
  Picoseconds next_change() const;

  // A GPIO-made SCL phase shorter than the I2C minimum since the last call:
  // true for a low phase, false for a high one, with its length.
  std::optional<std::pair<bool, Picoseconds>> take_short_gpio_phase() { return std::exchange(short_phase_, {}); }

  std::vector<Edge> take_edges() { return ready_.take(); }
  void move_edges_to(std::vector<Edge>& out) { ready_.move_to(out); }

 private:
  struct Change {
    Driver d;
    Wire w;
    bool level;
  };
  static std::size_t index(Wire w) { return w == Wire::Scl ? 0 : 1; }
  void apply(const Change& c, Picoseconds at);
  void set_wire(std::size_t i, bool level, Picoseconds at);
  void check_gpio_scl(bool released, Picoseconds at);

  Picoseconds rise_time_;
  TimeQueue<Change> pending_;
  bool drive_[kDriverCount][2] = {{true, true}, {true, true}, {true, true}, {true, true}};
  bool wire_[2] = {true, true};
  Picoseconds risen_at_[2] = {kNever, kNever};  // a released wire reaches high then
  Picoseconds changed_at_[2] = {0, 0};          // the wire's last edge
  Picoseconds gpio_scl_low_at_ = kNever;        // the GPIO driver pulled SCL low then
  Picoseconds gpio_scl_released_at_ = kNever;   // ... and released it then
  std::optional<std::pair<bool, Picoseconds>> short_phase_;
  std::uint64_t rises_[2] = {0, 0}, falls_[2] = {0, 0};
  std::uint64_t clocks_ = 0;
  std::uint64_t stops_ = 0;
  ReadyEdges ready_;
};

}  // namespace quillon::sim
