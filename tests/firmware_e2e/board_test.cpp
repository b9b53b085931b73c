// The board as the simulator's models measure it: clock tree, tick, bus and
// console rates, pins and debug port, and the set-up trap.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillon_sim.h"
#include "sim_trace.h"

namespace quillon::e2e {
namespace {

// "stats: name=value" lines of --stats.
std::map<std::string, double> stats_of(const SimRun& run) {
  std::map<std::string, double> stats;
  for (const std::string& raw : run.trace) {
    const std::string line = split_trace_line(raw).text;
    if (line.rfind("stats: ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    stats[line.substr(7, eq - 7)] = std::stod(line.substr(eq + 1));
  }
  return stats;
}

bool traced(const SimRun& run, const std::string& text) {
  for (const std::string& raw : run.trace) {
    if (split_trace_line(raw).text == text) return true;
  }
  return false;
}

TEST(FirmwareBoard, RunsAt72MHzWithA1msTick100kHzBusAnd115200Baud) {
  QUILLON_REQUIRE_FIRMWARE();
  // Two passes, so both the bus and the console have carried traffic.
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "2.6", "--stats"});
  ASSERT_EQ(run.process.exit_status, kExitNormal) << run.process.describe();
  std::map<std::string, double> s = stats_of(run);
  ASSERT_FALSE(s.empty()) << run.process.err;
  EXPECT_EQ(s["sysclk_hz"], 72e6);
  EXPECT_EQ(s["hclk_hz"], 72e6);
  EXPECT_EQ(s["pclk1_hz"], 36e6);
  EXPECT_EQ(s["pclk2_hz"], 72e6);
  EXPECT_EQ(s["flash_latency"], 2);
  EXPECT_EQ(s["systick_period_cycles"], 72000);
  EXPECT_DOUBLE_EQ(s["systick_period_us"], 1000.0);
  // 36 MHz / 115200 = 312.5 exactly, which the divider's 1/16 fraction holds.
  EXPECT_NEAR(s["usart2_baud"], 115200, 115200 * 0.005);
  // Standard mode at most 100 kHz; CCR rounds up, so a little below is fine.
  EXPECT_LE(s["scl_hz"], 100000.5);
  EXPECT_GE(s["scl_hz"], 95000);
  EXPECT_EQ(s["problems"], 0) << run.process.err;
}

// What the bring-up sets up, in the peripherals' own words.
TEST(FirmwareBoard, SetsUpClocksPinsAndTheSerialWireDebugPort) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--time", "2.1", "--trace"});
  ASSERT_EQ(run.process.exit_status, kExitNormal) << run.process.describe();
  for (const char* line : {"rcc: HSE ready", "rcc: PLL ready", "rcc: SYSCLK PLL 72 MHz, HCLK 72 MHz, PCLK1 36 MHz, PCLK2 72 MHz",
                           "flash: latency 2, prefetch on", "afio: debug port: JTAG off, SW-DP on",
                           "afio: I2C1 on PB8/PB9", "systick: on, reload 71999, clock HCLK, interrupt on"}) {
    EXPECT_TRUE(traced(run, line)) << "missing trace line \"" << line << "\"";
  }
  // The last word on the tick is 1 ms from HCLK.
  const std::vector<TraceLine> ticks = trace_events(run.trace, "systick: ");
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back().text, "systick: on, reload 71999, clock HCLK, interrupt on");
}

// Without a crystal the clock set-up gives up after its start-up limit and
// traps; the tick keeps counting there, so a longer run counts more ticks.
TEST(FirmwareBoard, WithoutACrystalItTrapsSilentlyAndTheTickRunsOn) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun shorter = run_sim({"--no-crystal", "--time", "2", "--stats"});
  const SimRun longer = run_sim({"--no-crystal", "--time", "4", "--stats"});
  for (const SimRun* run : {&shorter, &longer}) {
    EXPECT_EQ(run->process.exit_status, kExitErrorHandler) << run->process.describe();
    EXPECT_EQ(run->process.out, "");
  }
  std::map<std::string, double> a = stats_of(shorter);
  std::map<std::string, double> b = stats_of(longer);
  // Still on the 8 MHz internal oscillator, where a 72000-count tick lasts 9 ms.
  EXPECT_EQ(a["hclk_hz"], 8e6);
  constexpr double kSlowTick = 0.009;
  EXPECT_NEAR(b["systick_wraps"] - a["systick_wraps"], 2.0 / kSlowTick, 2);
}

}  // namespace
}  // namespace quillon::e2e
