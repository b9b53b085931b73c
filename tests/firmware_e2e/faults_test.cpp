// Board and bus faults: the firmware neither hangs nor traps, and every pass
// still prints one of its defined lines.
#include <gtest/gtest.h>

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

// The sensor leaves the bus for a while and comes back: passes that run while
// it is away report it, the others print lux again.
TEST(FirmwareFaults, AnUnpluggedSensorIsReportedUntilItIsBack) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr double kAway = 3.2;
  constexpr double kBack = 4.3;
  const SimRun run = run_sim({"--counts", "1000,200", "--unplug", "3.2,4.3", "--time", "6.2", "--trace"});
  expect_every_pass_reported(run);
  const BusRun bus = split_passes(i2c_transactions(run.trace));
  ASSERT_EQ(bus.passes.size(), run.console.passes.size());
  std::size_t away = 0;
  constexpr double kPassLength = 0.01;  // bus and console time, well above the real ~5 ms
  for (std::size_t i = 0; i < bus.passes.size(); ++i) {
    const double t = bus.passes[i].start;
    const PassResult r = run.console.passes[i].result;
    if (t >= kAway && t + kPassLength < kBack) {
      EXPECT_EQ(r, PassResult::NotResponding) << "pass at " << t;
      ++away;
    } else if (t + kPassLength < kAway || t >= kBack) {
      EXPECT_EQ(r, PassResult::Lux) << "pass at " << t;
      if (t > 2.5) {
        EXPECT_EQ(run.console.passes[i].lux, 5U) << "pass at " << t;
      }
    }
  }
  EXPECT_GE(away, 2U);
}

// With SDA held low the controller never sees a free bus: each transfer
// gives up after the HAL's busy limit, and the loop carries on, slowly.
TEST(FirmwareFaults, AStuckDataLineSlowsThePassesButNeverStopsThem) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--sda-stuck", "2.7", "--time", "200"});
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
