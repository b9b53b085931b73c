// Board and bus faults: the firmware neither hangs nor traps, and every pass
// still prints one of its defined lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

void expect_every_pass_reported(const SimRun& run) {
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  ASSERT_TRUE(run.console.has_init_line);
  for (std::size_t i = 0; i + 1 < run.console.passes.size(); ++i) {
    EXPECT_TRUE(run.console.passes[i].interrupt.has_value()) << "pass " << i;
  }
}

// The sensor is unplugged for a while and comes back in its power-on state
// (powered down, ADC off, data registers 0). Passes while it is away report
// it; a new set-up follows each of them until one goes through, and from then
// on the console shows the scene's value again. No pass ever prints a value
// that did not come from a configured sensor: with the old registers lost, a
// program that only read on would print "lux = 0" for ever.
TEST(FirmwareFaults, AnUnpluggedSensorIsSetUpAgainWhenItIsBack) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr double kAway = 3.2;
  constexpr double kBack = 4.3;
  const SimRun run = run_sim({"--counts", "1000,200", "--unplug", "3.2,4.3", "--time", "9", "--trace"});
  expect_every_pass_reported(run);
  const BusRun bus = split_by_console(i2c_transactions(run.trace), run.console);
  ASSERT_EQ(bus.passes.size(), run.console.passes.size());
  std::size_t away = 0;
  std::optional<std::size_t> recovered;
  for (std::size_t i = 0; i < bus.passes.size(); ++i) {
    const double t = bus.passes[i].start;
    const Pass& p = run.console.passes[i];
    if (t >= kAway && t < kBack) {
      EXPECT_EQ(p.result, PassResult::NotResponding) << "pass at " << t;
      ++away;
    }
    ASSERT_NE(p.result, PassResult::Saturated) << "pass at " << t;
    if (p.result == PassResult::Lux) {
      EXPECT_EQ(p.lux, 5U) << "pass at " << t;
      if (t >= kBack && !recovered) recovered = i;
    }
    if (i > 0) {
      // A line at least every ~2 s while the fault lasts: a pass, or the
      // set-up line before a set-up that then takes 2.45 s.
      EXPECT_LE(t - bus.passes[i - 1].start, 2.5) << "pass at " << t;
    }
  }
  EXPECT_GE(away, 1U);
  ASSERT_TRUE(recovered.has_value()) << run.process.out;
  // The set-up running when the sensor came back had its first write refused;
  // the next one goes through, so the second pass after the return is sound.
  std::size_t first_back = 0;
  while (first_back < bus.passes.size() && bus.passes[first_back].start < kBack) ++first_back;
  EXPECT_LE(*recovered, first_back + 1) << run.process.out;
  ASSERT_FALSE(bus.set_ups.empty());
  EXPECT_TRUE(bus.set_ups.back().acked());
  EXPECT_EQ(shapes(bus.set_ups.back().transactions), set_up_shapes());
}

// With SDA held low the controller never sees a free bus: each transfer
// gives up after the HAL's busy limit, and the loop carries on, slowly.
TEST(FirmwareFaults, AStuckDataLineSlowsThePassesButNeverStopsThem) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--sda-stuck", "3.2", "--time", "200"});
  expect_every_pass_reported(run);
  ASSERT_GE(run.console.passes.size(), 3U) << run.process.out;
  EXPECT_EQ(run.console.passes[0].result, PassResult::Lux);
  EXPECT_EQ(run.console.passes[1].result, PassResult::Lux);
  for (std::size_t i = 2; i < run.console.passes.size(); ++i) {
    EXPECT_EQ(run.console.passes[i].result, PassResult::NotResponding) << "pass " << i;
  }
}

}  // namespace
}  // namespace quillon::e2e
