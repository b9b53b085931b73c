// The light schedule: steps and ramps, window means, and the model's
// integrations under changing light.
#include <gtest/gtest.h>

#include "light_schedule.h"
#include "sensor_bus.h"

namespace quillon::sim::test {
namespace {

constexpr Picoseconds kS = 1000 * kMs;

LightSchedule step_then_ramp() {
  LightSchedule s;
  s.set_start(100);
  s.add({4 * kS, 0, true});     // ramp 100 -> 0 over 2 s .. 4 s, after the step below
  s.add({2 * kS, 300, false});  // step to 300 at 2 s (given out of order)
  return s;
}

TEST(LightSchedule, StepsAndRampsByTime) {
  const LightSchedule s = step_then_ramp();
  EXPECT_EQ(s.at(0), 100);
  EXPECT_EQ(s.at(2 * kS - 1), 100);
  EXPECT_EQ(s.at(2 * kS), 300);
  EXPECT_DOUBLE_EQ(s.at(3 * kS), 150);
  EXPECT_EQ(s.at(4 * kS), 0);
  EXPECT_EQ(s.at(100 * kS), 0);
}

TEST(LightSchedule, MeansOverAWindowAndConstantSpans) {
  const LightSchedule s = step_then_ramp();
  EXPECT_DOUBLE_EQ(s.mean(0, kS), 100);
  EXPECT_DOUBLE_EQ(s.mean(1 * kS, 3 * kS), (100 + (300 + 150) / 2.0) / 2);  // half before the step, half on the ramp
  EXPECT_DOUBLE_EQ(s.mean(3 * kS, 5 * kS), (150 / 2.0 + 0) / 2);
  EXPECT_TRUE(s.constant(0, 2 * kS - 1));
  EXPECT_FALSE(s.constant(0, 2 * kS));
  EXPECT_FALSE(s.constant(2 * kS, 3 * kS));  // the ramp starts at once
  EXPECT_TRUE(s.constant(4 * kS, 50 * kS));
}

// An integration collects the light over its whole window: one straddling a
// step reads between the two levels; later ones read the new level.
TEST(LightSchedule, IntegrationsCollectTheirWindowsMean) {
  Tsl2581Model m;
  m.set_lux(100);
  const Picoseconds start = configure(m);
  const Picoseconds period = 148 * Tsl2581Model::kCycle;
  LightSchedule s;
  s.set_start(100);
  s.add({start + period + period / 2, 200, false});  // in the middle of the second integration
  m.set_schedule(s);
  m.advance_to(start + period);
  const std::uint16_t at100 = read_channel(m, 0xD4);
  m.advance_to(start + 2 * period);
  const std::uint16_t straddled = read_channel(m, 0xD4);
  m.advance_to(start + 3 * period);
  const std::uint16_t at200 = read_channel(m, 0xD4);
  EXPECT_NEAR(at200, 2.0 * at100, 2);
  EXPECT_NEAR(straddled, 1.5 * at100, 2);
}

}  // namespace
}  // namespace quillon::sim::test
