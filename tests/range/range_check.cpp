/*
 * Turns a flat list of bus events into sensor readings, each tagged with the gain and cycles in
 * force and, if its integration is unusable, the reason. One forward pass carries the setting, ADC
 * state and elapsed time from event to event, so the list must be in bus order. The lux helpers
 * turn such a setting into light per count and the light that fills channel 0. The Scene methods
 * answer what light a schedule gave at a moment or over an interval, for comparison with those
 * readings.
 */
#include "range_check.h"

#include "lux_reference.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quillon::test::range {
namespace {

constexpr std::uint8_t kWriteControl = 0x80, kWriteTiming = 0x81, kWriteAnalog = 0x87;
constexpr std::uint8_t kControlPowerOnly = 0x01, kControlAdcOn = 0x03;
constexpr std::uint8_t kReadData0Low = 0xD4, kReadData1High = 0xD7;
constexpr double kCycleSeconds = 2.7e-3;
// Channel 0's own gain; at 111x the silicon's is 107x (the lux formula's).
constexpr double kChannel0Gain[4] = {1, 8, 16, 107};

}  // namespace

// The bound matters because the replay masks the gain with 0x07, so 4 to 7 can arrive here.
std::string describe(const Setting& s) {
  static const char* const names[4] = {"1x", "8x", "16x", "111x"};
  return std::string(s.gain_index < 4 ? names[s.gain_index] : "?") + ", " + std::to_string(s.cycles) + " cycles";
}

std::vector<Reading> readings(const std::vector<BusEvent>& events) {
  std::vector<Reading> out;
  // The chip's power-on values: TIMING 0xFF (1 cycle), ANALOG 0 (1x).
  Setting setting{0, 1};
  bool adc_on = false;
  std::optional<double> started;  // when the running integration began
  bool ran = false;               // a wait or read since then
  // Stays in force, and is copied into every reading, until an ADC start clears it.
  std::string mixed = "the ADC was never started";
  double waited_ms = 0;
  std::uint8_t data[4] = {};
  std::size_t first = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const BusEvent& e = events[i];
    switch (e.kind) {
      case BusEvent::Kind::Wait:
        waited_ms += e.ms;
        ran = true;
        break;
      case BusEvent::Kind::Write:
        if (e.command == kWriteControl) {
          if (e.value == kControlPowerOnly) adc_on = false;
          // Writing 0x03 while the ADC already runs restarts nothing, so an earlier mix stays on
          // record.
          if (e.value == kControlAdcOn && !adc_on) {
            adc_on = true;
            started = e.seconds;
            ran = false;
            waited_ms = 0;
            mixed.clear();
          }
        } else if (e.command == kWriteTiming || e.command == kWriteAnalog) {
          Setting next = setting;
          // The register counts up to 256: 0x6C gives 256 - 108 = 148 cycles, 0xFF gives 1.
          if (e.command == kWriteTiming) next.cycles = static_cast<std::uint16_t>(256 - e.value);
          if (e.command == kWriteAnalog) next.gain_index = static_cast<std::uint8_t>(e.value & 0x07);
          // Rewriting the same value is harmless, and so is a change with the ADC off, as the next
          // start begins afresh.
          if (!(next == setting) && adc_on && ran) {
            mixed = "the setting went from " + describe(setting) + " to " + describe(next) + " while integrating";
          }
          setting = next;
        }
        break;
      case BusEvent::Kind::Read:
        // Reads of other registers leave here, before `ran` is set.
        if (e.command < kReadData0Low || e.command > kReadData1High) break;
        if (e.command == kReadData0Low) first = i;
        data[e.command - kReadData0Low] = e.value;
        if (e.command == kReadData1High) {
          Reading r;
          r.event = first;
          r.seconds = events[first].seconds;
          r.setting = setting;
          r.ch0 = static_cast<std::uint16_t>(data[0] | data[1] << 8);
          r.ch1 = static_cast<std::uint16_t>(data[2] | data[3] << 8);
          r.mixed = mixed;
          const double needed_s = setting.cycles * kCycleSeconds;
          // Timed traces only. At 148 cycles the first integration needs 148 * 2.7 ms = 0.3996 s.
          // The reason goes into this reading alone, so a later one can still be good.
          if (r.mixed.empty() && started && r.seconds && *r.seconds - *started < needed_s) {
            r.mixed = "read " + std::to_string(*r.seconds - *started) + " s after the ADC started, before its first " +
                      std::to_string(needed_s) + " s integration ended";
          }
          // Without times, the waits summed since the ADC start stand in for the clock.
          if (r.mixed.empty() && !r.seconds && waited_ms < needed_s * 1000) {
            r.mixed = "only " + std::to_string(waited_ms) + " ms waited since the ADC started";
          }
          out.push_back(r);
        }
        ran = true;
        break;
    }
  }
  return out;
}

// The qualifier is needed: this function hides the outer one of the same name.
double real_lux(const Setting& s, std::uint16_t ch0, std::uint16_t ch1) {
  return test::real_lux(s.gain_index, s.cycles, ch0, ch1);
}

// Scales that count inversely with gain and cycles: 8x and 100 cycles give 0.004375 * 2 * 1.48 =
// 0.01295 lux. The gain index must be 0 to 3 and cycles nonzero.
double model_lux_per_count(const Setting& s) {
  // At 16x and 148 cycles one count is (0.13 - 0.24 / 4) / 16 lux.
  return (0.1300 - 0.25 * 0.2400) / 16 * (16 / kChannel0Gain[s.gain_index]) * (148.0 / s.cycles);
}

// At 1x and 64 cycles: 65535 * 0.161875, about 10608 lux.
double model_ceiling(const Setting& s) { return 65535 * model_lux_per_count(s); }

double Scene::before(std::size_t i) const {
  if (i == 0) return start_;
  return points_[i - 1].lux;
}

// Points must be in time order. At a point's own time its new level already holds. A ramp from 0
// at 6 s to 20000 at 40 s gives 10000 at 23 s.
double Scene::at(double t) const {
  double value = start_, from = 0;
  for (const ScenePoint& p : points_) {
    if (t < p.seconds) {
      if (!p.ramp) return value;
      return value + (p.lux - value) * (t - from) / (p.seconds - from);
    }
    value = p.lux;
    from = p.seconds;
  }
  return value;
}

std::pair<double, double> Scene::span(double from, double to) const {
  double lo = std::min(at(from), at(to)), hi = std::max(at(from), at(to));
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const double t = points_[i].seconds;
    if (t < from || t > to) continue;
    // Light is linear between points, so extremes lie at the ends or at points. A step adds the
    // level it left, which at() no longer returns at that instant.
    for (double v : {points_[i].lux, points_[i].ramp ? points_[i].lux : before(i)}) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return {lo, hi};
}

std::vector<std::string> Scene::items() const {
  std::vector<std::string> out;
  for (const ScenePoint& p : points_) {
    std::ostringstream s;
    s << p.seconds << ':' << (p.ramp ? "~" : "") << p.lux;
    out.push_back(s.str());
  }
  return out;
}

std::string Scene::file_text() const {
  std::ostringstream s;
  s << "# light schedule of an auto-range test\n";
  for (const ScenePoint& p : points_) s << p.seconds << ' ' << (p.ramp ? "~" : "") << p.lux << '\n';
  return s.str();
}

std::vector<std::pair<double, double>> Scene::plateaus(double min_length) const {
  std::vector<std::pair<double, double>> out;
  double from = 0;
  // The extra round closes the stretch after the last point, with 1e9 as an open end that callers
  // must cap. Neighbouring stretches at one level are not merged.
  for (std::size_t i = 0; i <= points_.size(); ++i) {
    const double to = i < points_.size() ? points_[i].seconds : 1e9;
    const bool constant = i == points_.size() || !points_[i].ramp || points_[i].lux == before(i);
    if (constant && to - from >= min_length) out.emplace_back(from, to);
    from = to;
  }
  return out;
}

}  // namespace quillon::test::range
