// The sensor's side of the run: every I2C transaction the firmware makes, in
// order, and what it does with the interrupt line on PA8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

SimRun traced(std::vector<std::string> options) {
  options.emplace_back("--trace");
  return run_sim(options);
}

TEST(FirmwareBus, BringsTheSensorUpThenReadsAndArmsItEveryPass) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "1000,200", "--time", "4.2"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const std::vector<I2cTransaction> all = i2c_transactions(run.trace);
  const BusRun bus = split_passes(all);

  EXPECT_EQ(shapes(bus.bring_up), bring_up_shapes());
  for (const I2cTransaction& t : all) {
    EXPECT_EQ(t.address, "0x39") << t.shape();
    EXPECT_TRUE(t.acked()) << t.shape() << " " << t.status;
  }
  // The set-up waits the sensor's power-up time between its first two writes:
  // 2000 ticks of the 1 ms tick, counted from inside the tick the wait began
  // in, so up to one tick less; the second write's own 0.3 ms comes on top.
  ASSERT_GE(bus.bring_up.size(), 3U);
  EXPECT_GE(bus.bring_up[2].seconds - bus.bring_up[1].seconds, 1.999);
  EXPECT_LE(bus.bring_up[2].seconds - bus.bring_up[1].seconds, 2.002);

  ASSERT_EQ(bus.passes.size(), 5U);
  for (const BusPass& p : bus.passes) EXPECT_EQ(p.shapes(), quiet_pass_shapes()) << "pass at " << p.start;
  // The ID read answers the model's 0x9B; the console shows 0x90.
  ASSERT_FALSE(bus.bring_up.empty());
  EXPECT_EQ(bus.bring_up[0].received, std::vector<std::uint8_t>{0x9B});
}

// Bring-up takes a few milliseconds, then the 2 s power-up wait; each pass
// then adds its ~5 ms of bus and console work to the 500 ms pause.
TEST(FirmwareBus, PassesStartAfterThePowerUpWaitAndFollowEveryHalfSecond) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "1000,200", "--time", "8"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const BusRun bus = split_passes(i2c_transactions(run.trace));
  ASSERT_GE(bus.passes.size(), 12U);
  EXPECT_GE(bus.passes[0].start, 1.999);
  EXPECT_LE(bus.passes[0].start, 2.010);
  for (std::size_t i = 1; i < bus.passes.size(); ++i) {
    const double period = bus.passes[i].start - bus.passes[i - 1].start;
    EXPECT_GE(period, 0.500) << "pass " << i;
    EXPECT_LE(period, 0.510) << "pass " << i;
  }
  // The first pass comes before the first 400 ms integration has ended and
  // reads the power-on zeros; the second, 0.5 s on, has a real reading.
  ASSERT_GE(run.console.passes.size(), 2U);
  EXPECT_EQ(run.console.passes[0].lux, 0U);
  EXPECT_EQ(run.console.passes[1].lux, 5U);
}

TEST(FirmwareBus, ALowInterruptLineIsReportedThenTheSensorReArmed) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "1000,200", "--int", "low", "--time", "3.2"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  ASSERT_EQ(run.console.complete_passes(), 3U);
  for (const Pass& p : run.console.passes) EXPECT_EQ(p.interrupt, 0);
  const BusRun bus = split_passes(i2c_transactions(run.trace));
  ASSERT_EQ(bus.passes.size(), 3U);
  for (const BusPass& p : bus.passes) EXPECT_EQ(p.shapes(), rearm_pass_shapes()) << "pass at " << p.start;
}

// A dark scene: channel 0 below the low threshold of 2000 on every
// integration. With persistence 8 the sensor pulls the line low after eight
// 400 ms integrations outside the thresholds; the firmware reports it once,
// re-arms, and the count starts again.
TEST(FirmwareBus, TheSensorsOwnInterruptIsSeenAndCleared) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "100,20", "--time", "10"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  const BusRun bus = split_passes(i2c_transactions(run.trace));
  const std::size_t n = std::min(bus.passes.size(), run.console.complete_passes());
  ASSERT_GE(n, 15U);

  std::vector<double> low_at;
  for (std::size_t i = 0; i < n; ++i) {
    const bool low = run.console.passes[i].interrupt == 0;
    EXPECT_EQ(bus.passes[i].shapes(), low ? rearm_pass_shapes() : quiet_pass_shapes()) << "pass " << i;
    if (low) low_at.push_back(bus.passes[i].start);
  }
  // The ADC starts just before the first pass, which writes the thresholds;
  // eight integrations of 148 x 2.7 ms end 3.2 s later and the next pass
  // (at most one pass period on) sees the line.
  const double armed = bus.passes[0].start;
  constexpr double kIntegration = 148 * 0.0027;
  constexpr double kPassPeriod = 0.51;
  ASSERT_EQ(low_at.size(), 2U) << run.process.out;
  EXPECT_GE(low_at[0] - armed, 8 * kIntegration);
  EXPECT_LE(low_at[0] - armed, 8 * kIntegration + kPassPeriod);
  // The clear restarts the persistence count; the integration running at the
  // clear is the first of the next eight.
  EXPECT_GE(low_at[1] - low_at[0], 7 * kIntegration);
  EXPECT_LE(low_at[1] - low_at[0], 8 * kIntegration + kPassPeriod);
}

// A NACK injected into one transaction (numbered from 1 over the whole run)
// spoils exactly the pass it belongs to.
struct NackCase {
  const char* name;
  int transaction;
};

void PrintTo(const NackCase& c, std::ostream* os) { *os << c.name << " (transaction " << c.transaction << ")"; }

class FirmwareNack : public ::testing::TestWithParam<NackCase> {};

TEST_P(FirmwareNack, OnlyThePassWithTheRefusedTransferReportsIt) {
  QUILLON_REQUIRE_FIRMWARE();
  const int n = GetParam().transaction;
  const SimRun run = traced({"--counts", "1000,200", "--nack-at", std::to_string(n), "--time", "4.2"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  const std::vector<I2cTransaction> all = i2c_transactions(run.trace);
  ASSERT_GE(all.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].acked(), i + 1 != static_cast<std::size_t>(n)) << i + 1 << ": " << all[i].shape();
  }
  // Which pass the refused transaction belongs to: count pass starts before it.
  // A refused channel read spoils its reading, a refused set-up write
  // (transactions 2 to 6) the first; a refused threshold write comes after the
  // pass's report and leaves the next pass's reading sound.
  const BusRun bus = split_passes(std::vector<I2cTransaction>(all.begin(), all.begin() + n));
  const bool channel_read = !bus.passes.empty() && bus.passes.back().transactions.size() <= 4;
  const bool set_up_write = n >= 2 && n <= 6;
  EXPECT_EQ(run.console.id_read_ok, n != 1);
  ASSERT_EQ(run.console.complete_passes(), 5U);
  for (std::size_t i = 0; i < run.console.passes.size(); ++i) {
    const bool spoiled = (channel_read && i + 1 == bus.passes.size()) || (set_up_write && i == 0);
    EXPECT_EQ(run.console.passes[i].result, spoiled ? PassResult::NotResponding : PassResult::Lux) << "pass " << i;
    EXPECT_EQ(run.console.passes[i].interrupt, 1) << "pass " << i;
  }
}

// Bring-up: 1 ID read, 5 writes; then 8 transactions a pass (4 reads, 4 writes).
INSTANTIATE_TEST_SUITE_P(Transactions, FirmwareNack,
                         ::testing::Values(NackCase{"IdRead", 1}, NackCase{"SetUpGainWrite", 6},
                                           NackCase{"ThirdPassFirstRead", 7 + 16},
                                           NackCase{"ThirdPassLastRead", 7 + 16 + 3},
                                           NackCase{"SecondPassLastThresholdWrite", 7 + 8 + 7}),
                         [](const ::testing::TestParamInfo<NackCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillon::e2e
