/*
 * Keeps the light's change points sorted by time and answers what the light is at an instant, its
 * average over a window and whether it moves there. The average comes from the difference of two
 * integrals from 0. Queries walk the points from the earliest, carrying the last value and time
 * reached.
 */
#include "light_schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quillon::sim {

namespace {

constexpr double kMaxSeconds = 1e6;
constexpr double kMaxLux = 1e7;

std::optional<double> number(std::string_view text, double max) {
  const std::string s(text);
  if (s.empty() || s[0] == ' ' || s[0] == '+' || s[0] == '-') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < 0 || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::optional<LightSchedule::Point> LightSchedule::parse_point(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view lux = text.substr(colon + 1);
  const bool ramp = !lux.empty() && lux[0] == '~';
  if (ramp) lux.remove_prefix(1);
  const auto t = number(text.substr(0, colon), kMaxSeconds);
  const auto l = number(lux, kMaxLux);
  if (!t || !l) return std::nullopt;
  // The largest time, 1e6 s, is 1e18 ps and fits llround's 64-bit result.
  return Point{static_cast<Picoseconds>(std::llround(*t * 1e12)), *l, ramp};
}

void LightSchedule::add(Point p) {
  // upper_bound lands after equal times, so of two points at one time the one added later sets the
  // light from then on.
  auto pos =
      std::upper_bound(points_.begin(), points_.end(), p.at, [](Picoseconds t, const Point& q) { return t < q.at; });
  points_.insert(pos, p);
}

double LightSchedule::at(Picoseconds t) const {
  double value = start_;
  Picoseconds since = 0;
  for (const Point& p : points_) {
    if (p.at > t) {
      if (p.ramp && p.at > since) {
        const double f = static_cast<double>(t - since) / static_cast<double>(p.at - since);
        return value + (p.lux - value) * f;
      }
      return value;
    }
    value = p.lux;
    since = p.at;
  }
  return value;
}

double LightSchedule::integral(Picoseconds t) const {
  double sum = 0;
  double value = start_;
  Picoseconds since = 0;
  for (const Point& p : points_) {
    const Picoseconds end = std::min(p.at, t);
    if (end > since) {
      const double span = static_cast<double>(end - since);
      if (p.ramp && p.at > since) {
        const double f = span / static_cast<double>(p.at - since);
        const double v_end = value + (p.lux - value) * f;
        // A ramp from 0 lux at 0 to 100 at 10, cut at t = 4, has reached 40; its area is 4 * (0 +
        // 40) / 2 = 80.
        sum += span * (value + v_end) / 2;
      } else {
        sum += span * value;
      }
    }
    if (p.at >= t) return sum;
    value = p.lux;
    since = p.at;
  }
  return sum + static_cast<double>(t - since) * value;
}

double LightSchedule::mean(Picoseconds from, Picoseconds to) const {
  // An empty window would divide by zero, and a reversed one would wrap the unsigned difference.
  if (to <= from) return at(from);
  return (integral(to) - integral(from)) / static_cast<double>(to - from);
}

bool LightSchedule::constant(Picoseconds from, Picoseconds to) const {
  const double v = at(from);
  for (const Point& p : points_) {
    if (p.at < from) continue;
    // A ramp that ends after the window already moves the light inside it, unless it leads to the
    // same value.
    if (p.at > to) return !p.ramp || p.lux == v;
    if (p.lux != v) return false;
  }
  return true;
}

}  // namespace quillon::sim
