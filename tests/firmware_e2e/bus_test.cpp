// The sensor's side of the run: every I2C transaction the firmware makes, in
// order, and what it does with the interrupt line on PA8.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
  const SimRun run = traced({"--counts", "1000,200", "--time", "4.7"});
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

// Bring-up takes a few milliseconds, then the 2 s power-up wait; the first
// pass waits for the first integration (148 cycles of 2.7 ms after the ADC is
// enabled, with a margin); each pass then adds its ~5 ms of bus and console
// work to the 500 ms pause.
TEST(FirmwareBus, PassesStartAfterThePowerUpWaitAndFollowEveryHalfSecond) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "1000,200", "--time", "8"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const BusRun bus = split_passes(i2c_transactions(run.trace));
  ASSERT_GE(bus.passes.size(), 11U);
  ASSERT_EQ(bus.bring_up.size(), kBringUpTransactions);
  const double adc_enabled = bus.bring_up[3].seconds;  // W 80 03
  EXPECT_GE(bus.passes[0].start - adc_enabled, 148 * 0.0027);
  EXPECT_LE(bus.passes[0].start - adc_enabled, 0.460);
  for (std::size_t i = 1; i < bus.passes.size(); ++i) {
    const double period = bus.passes[i].start - bus.passes[i - 1].start;
    EXPECT_GE(period, 0.500) << "pass " << i;
    EXPECT_LE(period, 0.510) << "pass " << i;
  }
  // So the first line is a real reading, not the power-on zeros.
  ASSERT_GE(run.console.passes.size(), 2U);
  EXPECT_EQ(run.console.passes[0].lux, 5U);
  EXPECT_EQ(run.console.passes[1].lux, 5U);
}

TEST(FirmwareBus, ALowInterruptLineIsReportedThenTheSensorReArmed) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = traced({"--counts", "1000,200", "--int", "low", "--time", "3.7"});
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
  // The first integration ends before the first pass writes the thresholds,
  // against the power-on thresholds of 0 and 0, so it counts as outside too:
  // eight integrations of 148 x 2.7 ms after the ADC is enabled, the next
  // pass (at most one pass period on) sees the line.
  ASSERT_EQ(bus.bring_up.size(), kBringUpTransactions);
  const double armed = bus.bring_up[3].seconds;  // W 80 03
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
// spoils the pass it belongs to (a refused set-up write: the first pass); a
// new set-up follows that pass, and every other pass prints the scene's own
// reading: never a value made of a failed read or an unconfigured sensor.
struct NackCase {
  const char* name;
  int transaction;
  const char* counts = "1000,200";
};

void PrintTo(const NackCase& c, std::ostream* os) { *os << c.name << " (transaction " << c.transaction << ")"; }

class FirmwareNack : public ::testing::TestWithParam<NackCase> {};

TEST_P(FirmwareNack, ThePassWithTheRefusedTransferReportsItAndASetUpFollows) {
  QUILLON_REQUIRE_FIRMWARE();
  const NackCase& c = GetParam();
  const bool saturated_scene = std::string(c.counts) == "65535,65535";
  const SimRun run = traced({"--counts", c.counts, "--nack-at", std::to_string(c.transaction), "--time", "7.2"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  const std::vector<I2cTransaction> all = i2c_transactions(run.trace);
  ASSERT_GE(all.size(), static_cast<std::size_t>(c.transaction));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].acked(), i + 1 != static_cast<std::size_t>(c.transaction)) << i + 1 << ": " << all[i].shape();
  }
  EXPECT_EQ(run.console.id_read_ok, c.transaction != 1);
  ASSERT_GE(run.console.complete_passes(), 4U) << run.process.out;

  // Which pass the refused transaction spoils: a set-up write the first, any
  // other the pass it belongs to. The ID read spoils none and calls for no set-up.
  const BusRun bus = split_by_console(all, run.console);
  const bool set_up_write = c.transaction >= 2 && c.transaction <= 6;
  std::optional<std::size_t> faulty;
  for (std::size_t i = 0; i < bus.passes.size(); ++i) {
    if (!bus.passes[i].acked() || !bus.passes[i].set_up_acked) faulty = i;
  }
  if (set_up_write) {
    EXPECT_EQ(faulty, 0U);
  } else if (c.transaction == 1) {
    EXPECT_FALSE(faulty.has_value());
  }
  if (c.transaction != 1) {
    ASSERT_TRUE(faulty.has_value());
  }

  for (std::size_t i = 0; i < run.console.passes.size(); ++i) {
    const Pass& p = run.console.passes[i];
    const bool read_spoiled = faulty == i && !bus.passes[i].transactions.empty() &&
                              (!bus.passes[i].set_up_acked ||
                               !std::all_of(bus.passes[i].transactions.begin(), bus.passes[i].transactions.begin() + 4,
                                            [](const I2cTransaction& t) { return t.acked(); }));
    if (read_spoiled) {
      EXPECT_EQ(p.result, PassResult::NotResponding) << "pass " << i;
    } else if (saturated_scene) {
      EXPECT_EQ(p.result, PassResult::Saturated) << "pass " << i;
    } else {
      EXPECT_EQ(p.result, PassResult::Lux) << "pass " << i;
      EXPECT_EQ(p.lux, 5U) << "pass " << i;
    }
    // The set-up line again after the faulty pass, since the set-up before it
    // had succeeded; a failed first set-up was announced at the start.
    EXPECT_EQ(p.set_up_line_after, faulty == i && !set_up_write) << "pass " << i;
  }
  if (faulty) {
    ASSERT_EQ(bus.set_ups.size(), 1U);
    EXPECT_EQ(bus.set_ups[0].after_pass, *faulty);
    EXPECT_EQ(shapes(bus.set_ups[0].transactions), set_up_shapes());
  } else {
    EXPECT_TRUE(bus.set_ups.empty());
  }
}

// Bring-up: 1 ID read, 5 writes; then 8 transactions a pass (4 reads, 4 writes).
INSTANTIATE_TEST_SUITE_P(Transactions, FirmwareNack,
                         ::testing::Values(NackCase{"IdRead", 1}, NackCase{"SetUpPowerOnWrite", 2},
                                           NackCase{"SetUpTimingWrite", 3}, NackCase{"SetUpAdcEnableWrite", 4},
                                           NackCase{"SetUpGainWrite", 6}, NackCase{"ThirdPassFirstRead", 7 + 16},
                                           NackCase{"ThirdPassLastRead", 7 + 16 + 3},
                                           NackCase{"SecondPassLastThresholdWrite", 7 + 8 + 7},
                                           // A failed read gives 0 for its byte, so channel 0 reads 0xFF00 and
                                           // channel 1 stays at full scale: the fault must outrank saturation.
                                           NackCase{"SaturatedSceneFirstRead", 7 + 16, "65535,65535"}),
                         [](const ::testing::TestParamInfo<NackCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillon::e2e
