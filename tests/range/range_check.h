// Checks a run of an auto-range build against the light it was shown: the
// bus traffic (setting writes, ADC restarts, waits, channel reads) is replayed
// to know at which gain and integration time each reading was taken, and
// whether its integration ran wholly at that setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test::range {

// One step of a program's traffic with the sensor, in order.
struct BusEvent {
  enum class Kind { Write, Read, Wait };
  Kind kind = Kind::Write;
  std::optional<double> seconds;  // when it happened, if the trace tells
  std::uint8_t command = 0;
  std::uint8_t value = 0;  // written, or read back
  std::uint32_t ms = 0;    // Wait
};

struct Setting {
  std::uint8_t gain_index = 0;
  std::uint16_t cycles = 0;
  bool operator==(const Setting&) const = default;
};
std::string describe(const Setting& s);  // "8x, 100 cycles"

// Both channels read in one go, and what the traffic before says of them.
struct Reading {
  std::size_t event = 0;  // index of its first read
  std::optional<double> seconds;
  Setting setting;
  std::uint16_t ch0 = 0;
  std::uint16_t ch1 = 0;
  // Empty when the integration was wholly at `setting`, started by an ADC
  // restart and given its full time; else why not.
  std::string mixed;
};

// Replays the traffic. Changing TIMING or ANALOG while the ADC runs and after
// it has run a while (a wait or a read since it started) mixes the running
// integration; switching the ADC on (CONTROL 0x01 -> 0x03) starts a clean
// one. The set-up writes its gain within a millisecond of ADC_EN, before
// any wait, which does not count as mixing.
std::vector<Reading> readings(const std::vector<BusEvent>& events);

// The reading each pass's line comes from: the last one before each event
// that `is_pass_end` picks.
template <class Pred>
std::vector<Reading> pass_readings(const std::vector<BusEvent>& events, const std::vector<Reading>& all,
                                   Pred is_pass_end) {
  std::vector<Reading> out;
  std::size_t next = 0;
  std::optional<Reading> last;
  for (std::size_t i = 0; i < events.size(); ++i) {
    while (next < all.size() && all[next].event < i) last = all[next++];
    if (is_pass_end(events[i]) && last) {
      out.push_back(*last);
      last.reset();
    }
  }
  return out;
}

// The lux formula in real numbers, for the counts at a setting.
double real_lux(const Setting& s, std::uint16_t ch0, std::uint16_t ch1);

// The sensor model's light per channel-0 count at a setting, for a scene
// whose IR channel reads a quarter of channel 0.
double model_lux_per_count(const Setting& s);
// The model's light at which channel 0 reaches 65535 at a setting.
double model_ceiling(const Setting& s);

// A light schedule as quillon-sim and quillon-pi-sim take it.
struct ScenePoint {
  double seconds;
  double lux;
  bool ramp;  // linear from the point before
};

class Scene {
 public:
  Scene(double start_lux, std::vector<ScenePoint> points) : start_(start_lux), points_(std::move(points)) {}
  double at(double t) const;
  // Lowest and highest light anywhere in [from, to].
  std::pair<double, double> span(double from, double to) const;
  // "T:L" / "T:~L" items and the lines of a scene file.
  std::vector<std::string> items() const;
  std::string file_text() const;
  // Constant stretches [from, to) that last at least `min_length`.
  std::vector<std::pair<double, double>> plateaus(double min_length) const;

 private:
  double before(std::size_t i) const;  // light just before point i
  double start_;
  std::vector<ScenePoint> points_;
};

}  // namespace quillon::test::range
