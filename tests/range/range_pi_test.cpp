// quillon-pi built with auto-range and the sensor settings away from their
// defaults (8x, 100 cycles, 250 ms pause), on the simulated library under
// light that steps from darkness to far above the default build's ceiling
// and down again. The library's trace carries no time, so each line is held
// against the light levels in the order the scene shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pi_sim_run.h"
#include "range_check.h"

namespace quillon::test {
namespace {

using range::BusEvent;
using range::Reading;
using range::Setting;

const Setting kLeastSensitive{0, 64};
constexpr unsigned kPauseMs = 250;
// Sensor seconds: darkness, then a level every 4 s (about 15 passes).
const std::vector<double> kLevels = {0, 20000, 3000, 150, 0.5, 40};
const char kSchedule[] = "QUILLON_SIM_LUX_AT=5:20000,9:3000,13:150,17:0.5,21:40";

// The library calls as bus events: a register read is the write of its
// command byte, then a one-byte read.
std::vector<BusEvent> bus_events(const std::vector<std::string>& trace) {
  static const std::regex write(R"(bcm2835_i2c_write ([0-9A-F]{2})(?: ([0-9A-F]{2}))? -> 0)");
  static const std::regex read(R"(bcm2835_i2c_read ([0-9A-F]{2}) -> 0)");
  static const std::regex delay(R"(bcm2835_delay (\d+))");
  std::vector<BusEvent> events;
  int command = -1;  // of the register read under way
  for (const std::string& line : trace) {
    std::smatch m;
    if (std::regex_match(line, m, write)) {
      const auto first = static_cast<std::uint8_t>(std::stoul(m[1], nullptr, 16));
      if (m[2].matched) {
        events.push_back(
            {BusEvent::Kind::Write, {}, first, static_cast<std::uint8_t>(std::stoul(m[2], nullptr, 16)), 0});
      } else {
        command = first;
      }
    } else if (std::regex_match(line, m, read) && command >= 0) {
      events.push_back({BusEvent::Kind::Read,
                        {},
                        static_cast<std::uint8_t>(command),
                        static_cast<std::uint8_t>(std::stoul(m[1], nullptr, 16)),
                        0});
      command = -1;
    } else if (std::regex_match(line, m, delay)) {
      events.push_back({BusEvent::Kind::Wait, {}, 0, 0, static_cast<std::uint32_t>(std::stoul(m[1]))});
    }
  }
  return events;
}

std::optional<unsigned> lux_of(const std::string& line) {
  static const std::regex lux(R"(lux = (\d+) \r\n)");
  std::smatch m;
  if (!std::regex_match(line, m, lux)) return std::nullopt;
  return static_cast<unsigned>(std::stoul(m[1]));
}

TEST(PiSimRange, TheLinesFollowTheLightThroughEveryLevel) {
  // 0.05: a 4 s level lasts 200 ms of wall time.
  PiSimRun run({"QUILLON_SIM_LUX=0", kSchedule, "QUILLON_SIM_TIME_SCALE=0.05"});
  ASSERT_TRUE(run.wait_for_pass_lines(110));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  const std::vector<BusEvent> events = bus_events(run.trace());
  const std::vector<Reading> all = range::readings(events);
  const std::vector<Reading> passes = range::pass_readings(
      events, all, [](const BusEvent& e) { return e.kind == BusEvent::Kind::Wait && e.ms == kPauseMs; });
  ASSERT_GE(passes.size(), 100U);

  // The first set-up (after the ID read, the power-up and its wait) programs
  // the build's 8x and 100 cycles.
  ASSERT_GE(events.size(), 7U);
  EXPECT_EQ(events[3].command, 0x81);
  EXPECT_EQ(events[3].value, 0x9C);
  EXPECT_EQ(events[6].command, 0x87);
  EXPECT_EQ(events[6].value, 0x01);

  std::size_t level = 0;  // the scene only moves on
  bool reached = true;    // a line has shown that level itself
  std::size_t same_level_run = 0, too_bright = 0;
  std::optional<Setting> held;
  const std::size_t n = std::min(lines.size(), passes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Reading& r = passes[i];
    SCOPED_TRACE("line " + std::to_string(i) + " " + lines[i] + range::describe(r.setting) + ", counts " +
                 std::to_string(r.ch0) + "," + std::to_string(r.ch1));
    EXPECT_EQ(r.mixed, "");
    if (lines[i] == kSaturatedLine) {
      ++too_bright;
      EXPECT_EQ(range::describe(r.setting), range::describe(kLeastSensitive));
      EXPECT_EQ(r.ch0, 65535);
      while (level < kLevels.size() && kLevels[level] < range::model_ceiling(kLeastSensitive)) ++level;
      reached = true;
      ASSERT_LT(level, kLevels.size()) << "too bright where no level is";
      continue;
    }
    const std::optional<unsigned> lux = lux_of(lines[i]);
    ASSERT_TRUE(lux) << "a value, a saturated reading or nothing";
    const double real = range::real_lux(r.setting, r.ch0, r.ch1);
    EXPECT_NEAR(*lux, real, 1 + 0.02 * real);
    // At a level, or (an integration across a step) between it and the next.
    const double slack = 1 + range::model_lux_per_count(r.setting);
    auto at = [&](std::size_t k) { return std::abs(*lux - kLevels[k]) <= 0.03 * kLevels[k] + slack; };
    auto between = [&](std::size_t k) {
      const double lo = std::min(kLevels[k - 1], kLevels[k]), hi = std::max(kLevels[k - 1], kLevels[k]);
      return *lux >= lo - slack && *lux <= hi * 1.03 + slack;
    };
    // Integrations across a step may follow each other until one lies wholly
    // after it; once a line shows the new level, the step is behind.
    std::size_t k = level;
    while (k < kLevels.size() && !at(k) && !(k > 0 && (k > level || !reached) && between(k))) ++k;
    ASSERT_LT(k, kLevels.size()) << "no level of the scene from " << kLevels[level] << " lux on";
    reached = (k == level && reached) || at(k);
    const bool settled = at(k) && k == level;
    same_level_run = settled ? same_level_run + 1 : 0;
    if (!settled) held.reset();
    level = k;
    // Two lines into a level the setting has settled, and stays.
    if (same_level_run == 3) held = r.setting;
    if (same_level_run > 3) {
      EXPECT_EQ(range::describe(r.setting), range::describe(*held)) << "at a steady light";
    }
  }
  EXPECT_EQ(level, kLevels.size() - 1) << "the run saw every level";
  EXPECT_GE(too_bright, 2U);
  for (const Reading& r : all) EXPECT_EQ(r.mixed, "");
}

// SIGINT in the wait for a new setting's first integration: the program
// stops there, before measuring again. A saturated scene steps the first
// pass from 8x to 1x (a 304 ms wait at 100 cycles) and to 64 cycles (195 ms);
// at a time scale of 0.2 they last 61 and 39 ms of wall time.
TEST(PiSimRange, SigintWhileRangingStopsBeforeTheNextRead) {
  PiSimRun run({"QUILLON_SIM_COUNTS=65535,65535", "QUILLON_SIM_TIME_SCALE=0.2"});
  std::string range_wait;
  ASSERT_TRUE(run.child().wait_until(
      [&] {
        const std::vector<std::string> trace = run.trace();
        if (trace.empty() || (trace.back() != "bcm2835_delay 304" && trace.back() != "bcm2835_delay 195")) return false;
        range_wait = trace.back();
        return true;
      },
      kStartTimeout));
  const ChildResult result = run.stop();
  EXPECT_TRUE(result.exited && result.status == 0) << result.describe();
  const std::string stop = kStopLine;
  ASSERT_GE(result.out.size(), stop.size());
  EXPECT_EQ(result.out.substr(result.out.size() - stop.size()), stop);
  const std::vector<std::string> trace = run.trace();
  ASSERT_GE(trace.size(), 3U);
  // Nothing between the cut wait and the release of the bus.
  const std::vector<std::string> tail(trace.end() - 3, trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{range_wait, "bcm2835_i2c_end", "bcm2835_close"}));
}

}  // namespace
}  // namespace quillon::test
