// SCL and SDA of the sensor bus: open-drain wires with pull-ups, each low
// while any of its drivers pulls it low (wired-AND). The drivers are the I2C1
// controller, the GPIO output stage of PB8/PB9, a board fault on SDA and the
// sensor holding SDA.
//
// The controller knows the edges of a byte when the byte starts, so it
// schedules its levels ahead of time; the other drivers change at the
// current time. advance_to() applies every change in time order, records the
// wire edges for the waveform and counts what a device on the wires sees:
// rising and falling edges per wire and STOP conditions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "peripherals/bus_edges.h"

namespace quillon::sim {

class I2cLines {
 public:
  enum Driver : unsigned { kController, kGpio, kBoardFault, kSensor, kDriverCount };

  void schedule(Driver d, Wire w, bool level, Picoseconds at);
  // Forgets the driver's changes scheduled after `t` (a transfer cut short).
  void cancel_after(Driver d, Picoseconds t);
  void advance_to(Picoseconds now);

  // The wire as of the last advance_to().
  bool level(Wire w) const { return wire_[index(w)]; }
  // Some driver other than `self` pulls the wire low.
  bool held_low_by_other(Driver self, Wire w) const;
  std::uint64_t rises(Wire w) const { return rises_[index(w)]; }
  std::uint64_t falls(Wire w) const { return falls_[index(w)]; }
  std::uint64_t stops() const { return stops_; }
  // Some driver changes a wire at or before `t`.
  bool changes_until(Picoseconds t) const { return !pending_.empty() && pending_.begin()->first <= t; }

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

  std::multimap<Picoseconds, Change> pending_;
  bool drive_[kDriverCount][2] = {{true, true}, {true, true}, {true, true}, {true, true}};
  bool wire_[2] = {true, true};
  std::uint64_t rises_[2] = {0, 0}, falls_[2] = {0, 0};
  std::uint64_t stops_ = 0;
  ReadyEdges ready_;
};

}  // namespace quillon::sim
