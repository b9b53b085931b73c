// The firmware on the clock sources boards have, asleep between ticks, read
// by terminals at the right and the wrong rate, and under changing light.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "quillon_sim.h"
#include "sim_trace.h"

namespace quillon::e2e {
namespace {

struct HseCase {
  const char* source;
  int status;
  bool console;  // reaches the console at 72 MHz
};

class FirmwareHse : public ::testing::TestWithParam<HseCase> {};

// A crystal starts with HSEBYP clear; an external clock (a Nucleo's ST-LINK
// MCO) only once the firmware retries with HSEBYP set; without either the
// firmware traps before the console exists.
TEST_P(FirmwareHse, StartsOnItsClockOrTraps) {
  QUILLON_REQUIRE_FIRMWARE();
  const HseCase& c = GetParam();
  const SimRun run = run_sim({"--hse", c.source, "--counts", "1000,200", "--time", "4.5", "--stats"});
  EXPECT_EQ(run.process.status, c.status) << run.process.describe();
  std::map<std::string, double> s = stats_of(run);
  if (c.console) {
    EXPECT_EQ(s["sysclk_hz"], 72e6);
    EXPECT_EQ(s["systick_period_cycles"], 72000);
    ASSERT_TRUE(run.console.ok()) << run.console.error;
    EXPECT_EQ(run.process.out.substr(0, kStartLines.size()), kStartLines);
    EXPECT_GE(run.console.complete_passes(), 2U) << run.process.out;
  } else {
    EXPECT_NE(run.process.err.find("trapped in Error_Handler"), std::string::npos) << run.process.err;
    EXPECT_EQ(run.process.out, "");
    EXPECT_EQ(s["hclk_hz"], 8e6);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FirmwareHse,
                         ::testing::Values(HseCase{"crystal", kExitNormal, true},
                                           HseCase{"external", kExitNormal, true},
                                           HseCase{"none", kExitErrorHandler, false}),
                         [](const ::testing::TestParamInfo<HseCase>& p) { return std::string(p.param.source); });

// The tick runs at 1 ms from HAL_Init on, while the core is still on the
// 8 MHz internal oscillator, so the crystal attempt gives up after 100 ms
// and a Nucleo on the ST-LINK clock prints its first line within 0.3 s.
class FirmwareBootTime : public ::testing::TestWithParam<const char*> {};

TEST_P(FirmwareBootTime, TicksAtOneMillisecondFromResetAndPrintsWithinAFewTenthsOfASecond) {
  QUILLON_REQUIRE_FIRMWARE();
  const std::string source = GetParam();
  const SimRun run = run_sim({"--hse", source, "--counts", "1000,200", "--time", "0.3", "--trace"});
  EXPECT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const std::vector<TraceLine> ticks = trace_events(run.trace, "systick: on");
  ASSERT_FALSE(ticks.empty()) << run.process.err;
  EXPECT_EQ(ticks.front().text, "systick: on, reload 7999, clock HCLK, interrupt on") << "8000 cycles of the 8 MHz HSI";
  const std::vector<TraceLine> external = trace_events(run.trace, "rcc: HSE on, bypassed");
  if (source == "external") {
    ASSERT_EQ(external.size(), 1U) << run.process.err;
    EXPECT_NEAR(*external.front().seconds, 0.1, 0.005) << "the crystal attempt's 100 ticks";
  } else {
    EXPECT_TRUE(external.empty()) << run.process.err;
  }
  const std::string first_line = "READ ID = 0x90\n\t";
  EXPECT_EQ(run.process.out.substr(0, first_line.size()), first_line) << "console by 0.3 s: " << run.process.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, FirmwareBootTime, ::testing::Values("crystal", "external"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// HAL_Delay sleeps in WFI: the core executes a small share of the cycles,
// with DBG_SLEEP set for a debugger, and what it prints does not depend on how
// the simulator gets through the waits.
// The sensor's own oscillator runs up to 10 % off: the firmware's first read
// still waits out a whole integration, so the first line is a real reading
// and every line shows the scene's light.
class FirmwareSensorClock : public ::testing::TestWithParam<const char*> {};

TEST_P(FirmwareSensorClock, EveryLineIsTheLightOfAFinishedIntegration) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--sensor-clock-ppm", GetParam(), "--lux", "100", "--time", "3.5"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  EXPECT_EQ(run.process.out.substr(0, kStartLines.size()), kStartLines);
  ASSERT_GE(run.console.complete_passes(), 3U) << run.process.out;
  for (std::size_t i = 0; i < run.console.complete_passes(); ++i) {
    const Pass& pass = run.console.passes[i];
    EXPECT_EQ(pass.result, PassResult::Lux) << "pass " << i;
    EXPECT_EQ(pass.lux, 100U) << "pass " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TenPercentSlowToFast, FirmwareSensorClock, ::testing::Values("-100000", "0", "100000"));

TEST(FirmwareSleep, ExecutesAFewPercentOfTheCyclesAndPrintsTheSame) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "6", "--stats"});
  const SimRun plain = run_sim({"--counts", "1000,200", "--time", "6", "--stats", "--no-ff"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_EQ(plain.process.status, kExitNormal) << plain.process.describe();
  EXPECT_EQ(run.process.out, plain.process.out);
  std::map<std::string, double> s = stats_of(run);
  EXPECT_LT(s["active_share"], 0.02);
  EXPECT_GT(s["sleep_cycles"], 0.9 * s["cycles"]);
  EXPECT_EQ(s["sleeps_without_dbg_sleep"], 0);
  EXPECT_EQ(stats_of(plain)["cycles"], s["cycles"]);
}

struct TerminalCase {
  const char* terminal;
  const char* problem;
};

class FirmwareTerminal : public ::testing::TestWithParam<TerminalCase> {};

// The firmware sends 115200 8N1. A terminal set otherwise shows garbage; the
// simulator says why, and --strict ends the run on it with its own status.
TEST_P(FirmwareTerminal, SetOtherwiseShowsGarbageAndIsAProblem) {
  QUILLON_REQUIRE_FIRMWARE();
  const TerminalCase& c = GetParam();
  const std::vector<std::string> options{"--terminal", c.terminal, "--counts", "1000,200", "--time", "2.6"};
  const SimRun lenient = run_sim(options, kRunLimit, Strictness::kLenient);
  EXPECT_EQ(lenient.process.status, kExitNormal) << lenient.process.describe();
  EXPECT_FALSE(lenient.console.ok()) << lenient.process.out;
  EXPECT_NE(lenient.process.err.find(c.problem), std::string::npos) << lenient.process.err;
  const SimRun strict = run_sim(options);
  EXPECT_EQ(strict.process.status, kExitProblem) << strict.process.describe();
  EXPECT_NE(strict.process.err.find("stopped by --strict"), std::string::npos) << strict.process.err;
}

INSTANTIATE_TEST_SUITE_P(Settings, FirmwareTerminal,
                         ::testing::Values(TerminalCase{"9600", "USART2: 115385 baud, but the terminal reads 9600 8N1"},
                                           TerminalCase{"57600,8N1", "but the terminal reads 57600 8N1"},
                                           TerminalCase{"115200,8E1",
                                                        "USART2: frame 8N1, but the terminal reads 115200 8E1"}),
                         [](const ::testing::TestParamInfo<TerminalCase>& p) {
                           std::string name = p.param.terminal;
                           for (char& ch : name) {
                             if (ch == ',') ch = '_';
                           }
                           return "at_" + name;
                         });

TEST(FirmwareTerminal, AtTheFirmwaresSettingReadsEveryByteAndReportsNothing) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--terminal", "115200,8N1", "--counts", "1000,200", "--time", "2.6", "--stats"});
  EXPECT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_TRUE(run.console.ok()) << run.console.error;
  std::map<std::string, double> s = stats_of(run);
  EXPECT_EQ(s["terminal_framing_errors"], 0);
  EXPECT_EQ(s["console_bytes"], static_cast<double>(run.process.out.size()));
}

// Light that steps above the high threshold (50000 counts, about 219 lux)
// and back: the console follows it, the sensor signals on PA8 after its
// persistence of 8 integrations, and after the re-arm the line stays high
// once the light is back inside the window. The ramp ends in the dark.
TEST(FirmwareLight, TheConsoleFollowsAScheduleThroughAThresholdAndBack) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--lux", "100", "--lux-at", "3:250", "--lux-at", "12:100", "--lux-at", "17:100",
                              "--lux-at", "19:~5", "--time", "22"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  const std::vector<Pass>& p = run.console.passes;
  ASSERT_GE(p.size(), 38U) << run.process.out;
  // Pass n starts about 2 s + n x 504 ms after reset.
  auto lux_at = [&](double seconds) { return p[static_cast<std::size_t>(std::lround((seconds - 2.0) / 0.504))].lux; };
  EXPECT_EQ(lux_at(2.6), 100U);
  EXPECT_EQ(lux_at(5.0), 250U);
  EXPECT_EQ(lux_at(11.5), 250U);
  EXPECT_EQ(lux_at(14.0), 100U);
  EXPECT_EQ(lux_at(21.0), 5U);
  // Falling along the ramp.
  EXPECT_GT(lux_at(18.0), lux_at(18.6));
  bool signalled_bright = false, signalled_after = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double t = 2.0 + 0.504 * static_cast<double>(i);
    if (p[i].interrupt == 0 && t > 3 && t < 12.5) signalled_bright = true;
    if (p[i].interrupt == 0 && t > 13.5 && t < 18) signalled_after = true;
  }
  EXPECT_TRUE(signalled_bright) << run.process.out;
  EXPECT_FALSE(signalled_after) << run.process.out;
}

}  // namespace
}  // namespace quillon::e2e
