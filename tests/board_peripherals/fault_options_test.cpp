// The command-line options of the sensor bus faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cli/options.h"

namespace quillon::sim::test {
namespace {

// These tests turn option strings into an Options value and check its fields, or check that a bad
// value throws UsageError. The program name goes into slot 0, as in a real argv, so each test
// lists only the options it is about.
Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quillon-sim");
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ReadsTheBusFaults) {
  Options o = parse({"--sda-stuck", "3,4.5", "--sda-hold-clocks", "2,7", "--i2c-busy-lock-at", "6", "--nack-byte", "12",
                     "--nack-byte", "30"});
  EXPECT_EQ(*o.sda_stuck_s, 3);
  EXPECT_EQ(*o.sda_stuck_end_s, 4.5);
  EXPECT_EQ(o.sda_hold->first, 2);
  EXPECT_EQ(o.sda_hold->second, 7u);
  EXPECT_EQ(*o.busy_lock_s, 6);
  EXPECT_EQ(o.nack_byte, (std::vector<std::uint64_t>{12, 30}));
  // Without a time the lock starts at 0 s, so the field holds a value rather than staying empty.
  EXPECT_EQ(*parse({"--i2c-busy-lock"}).busy_lock_s, 0);  // at power-on
  EXPECT_FALSE(parse({"--sda-stuck", "3"}).sda_stuck_end_s.has_value());
  // Each row breaks one rule: an end before its start, a third value, a missing clock count, zero
  // clocks, byte 0 where counting starts at 1, and text for a number.
  const std::vector<std::vector<const char*>> bad = {{"--sda-stuck", "4,3"},     {"--sda-stuck", "1,2,3"},
                                                     {"--sda-hold-clocks", "2"}, {"--sda-hold-clocks", "2,0"},
                                                     {"--nack-byte", "0"},       {"--i2c-busy-lock-at", "x"}};
  for (const auto& args : bad) {
    // The message reads args[1], so each row needs at least two entries.
    EXPECT_THROW(parse(args), UsageError) << args[0] << " " << args[1];
  }
}

// The wires' rise time and the sensor's clock: defaults, values and bounds.
TEST(Options, ReadsTheRiseTimeAndTheSensorClock) {
  const Options defaults = parse({});
  EXPECT_EQ(defaults.rise_time_ns, 1000u);
  EXPECT_EQ(defaults.sensor_clock_ppm, 0);
  const Options o = parse({"--rise-time", "0", "--sensor-clock-ppm", "-100000"});
  EXPECT_EQ(o.rise_time_ns, 0u);
  EXPECT_EQ(o.sensor_clock_ppm, -100000);
  // 2000000 ns would be a 2 ms rise; 300000 ppm is 30 % off, while the -10 % above is accepted.
  const std::vector<std::vector<const char*>> bad = {{"--rise-time", "-1"},
                                                     {"--rise-time", "2000000"},
                                                     {"--sensor-clock-ppm", "300000"},
                                                     {"--sensor-clock-ppm", "slow"}};
  for (const auto& args : bad) {
    EXPECT_THROW(parse(args), UsageError) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace quillon::sim::test
