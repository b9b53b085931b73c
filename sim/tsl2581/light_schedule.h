// Illuminance over time for the sensor model: a start value, then points
// where the light steps to a new value or arrives at it along a straight
// line from the point before (a ramp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim_types.h"  // Picoseconds

namespace quillon::sim {

class LightSchedule {
 public:
  struct Point {
    Picoseconds at = 0;
    double lux = 0;
    bool ramp = false;  // linear from the previous point (or from the start value at 0)
  };

  // "T:L", a step to L lux at T seconds, or "T:~L", a ramp that reaches L at
  // T; nullopt unless T is 0..1e6 and L 0..1e7, written out in full.
  static std::optional<Point> parse_point(std::string_view text);

  // Points may be given in any order; equal times keep their order.
  void add(Point p);
  bool empty() const { return points_.empty(); }
  // Light before the first point.
  void set_start(double lux) { start_ = lux; }

  double at(Picoseconds t) const;
  // Mean over [from, to]: what an integration over that window collects.
  double mean(Picoseconds from, Picoseconds to) const;
  // The light does not change anywhere in [from, to].
  bool constant(Picoseconds from, Picoseconds to) const;

 private:
  // Integral of the light over [0, t] in lux x picoseconds.
  double integral(Picoseconds t) const;

  double start_ = 0;
  std::vector<Point> points_;
};

}  // namespace quillon::sim
