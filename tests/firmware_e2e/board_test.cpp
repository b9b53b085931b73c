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

bool traced(const SimRun& run, const std::string& text) {
  for (const std::string& raw : run.trace) {
    if (split_trace_line(raw).text == text) return true;
  }
  return false;
}

TEST(FirmwareBoard, RunsAt72MHzWithA1msTick100kHzBusAnd115200Baud) {
  QUILLON_REQUIRE_FIRMWARE();
  // Two passes, so both the bus and the console have carried traffic.
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "3.0", "--stats"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  std::map<std::string, double> s = stats_of(run);
  ASSERT_FALSE(s.empty()) << run.process.err;
  EXPECT_EQ(s["sysclk_hz"], 72e6);
  EXPECT_EQ(s["hclk_hz"], 72e6);
  EXPECT_EQ(s["pclk1_hz"], 36e6);
  EXPECT_EQ(s["pclk2_hz"], 72e6);
  EXPECT_EQ(s["flash_latency"], 2);
  EXPECT_EQ(s["systick_period_cycles"], 72000);
  EXPECT_DOUBLE_EQ(s["systick_period_us"], 1000.0);
  // 36 MHz / 16 / 115200 = 19.53; the divider holds 19 8/16, 115385 baud (+0.16 %).
  EXPECT_NEAR(s["usart2_baud"], 115200, 115200 * 0.005);
  // Standard mode at most 100 kHz; CCR rounds up, so a little below is fine.
  EXPECT_LE(s["scl_hz"], 100000.5);
  EXPECT_GE(s["scl_hz"], 95000);
  EXPECT_EQ(s["problems"], 0) << run.process.err;
  // The deepest the stack went, of its 1 KiB: some of it, never all (a full
  // stack would have run into the data below it).
  EXPECT_EQ(s["stack_bytes"], 1024);
  EXPECT_GT(s["stack_high_water_bytes"], 64);
  EXPECT_LT(s["stack_high_water_bytes"], 1024);
}

// The last word of each peripheral on what the bring-up set up.
std::string last_event(const SimRun& run, const std::string& prefix) {
  const std::vector<TraceLine> lines = trace_events(run.trace, prefix);
  return lines.empty() ? std::string("(none)") : lines.back().text;
}

TEST(FirmwareBoard, SetsUpClocksPinsAndTheSerialWireDebugPort) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--time", "2.1", "--trace"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  for (const char* line : {"rcc: HSE ready", "rcc: PLL ready", "afio: I2C1 on PB8/PB9"}) {
    EXPECT_TRUE(traced(run, line)) << "missing trace line \"" << line << "\"";
  }
  EXPECT_EQ(last_event(run, "rcc: SYSCLK "), "rcc: SYSCLK PLL 72 MHz, HCLK 72 MHz, PCLK1 36 MHz, PCLK2 72 MHz");
  EXPECT_EQ(last_event(run, "flash: "), "flash: latency 2, prefetch on");
  EXPECT_EQ(last_event(run, "systick: "), "systick: on, reload 71999, clock HCLK, interrupt on");
  // SWJ_CFG is write-only and reads back undefined: a later read-modify-write
  // of MAPR (the I2C1 remap) must set it again.
  EXPECT_EQ(last_event(run, "afio: debug port: "), "afio: debug port: JTAG off, SW-DP on");
  EXPECT_EQ(last_event(run, "gpio: PA8 "), "gpio: PA8 input with pull-up");
  EXPECT_EQ(last_event(run, "gpio: PB8 "), "gpio: PB8 alternate open-drain");
  EXPECT_EQ(last_event(run, "gpio: PB9 "), "gpio: PB9 alternate open-drain");
  EXPECT_EQ(last_event(run, "gpio: PA2 "), "gpio: PA2 alternate push-pull");
}

// Without a crystal the clock set-up gives up after its 100-tick start-up
// limit and traps, before the console exists. The tick keeps counting in the
// trap: it is still on, and its count matches the time spent.
TEST(FirmwareBoard, WithoutACrystalItTrapsSilentlyAndTheTickRunsOn) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--no-crystal", "--time", "20", "--stats", "--trace"});
  EXPECT_EQ(run.process.status, kExitErrorHandler) << run.process.describe();
  EXPECT_NE(run.process.err.find("trapped in Error_Handler"), std::string::npos) << run.process.err;
  EXPECT_EQ(run.process.out, "");
  std::map<std::string, double> s = stats_of(run);
  // Still on the 8 MHz internal oscillator, where the 8000-count tick lasts
  // 1 ms; the two HSE attempts (crystal, then external clock) took 100 each.
  EXPECT_EQ(s["hclk_hz"], 8e6);
  constexpr double kTick = 0.001;
  EXPECT_GT(s["simulated_s"], 200 * kTick);
  EXPECT_NEAR(s["systick_wraps"], s["simulated_s"] / kTick, 2);
  EXPECT_EQ(last_event(run, "systick: "), "systick: on, reload 7999, clock HCLK, interrupt on");
}

}  // namespace
}  // namespace quillon::e2e
