// The independent watchdog in daily use: fed with margin on the LSI's whole
// range while the firmware runs, fails and sets the sensor up again; a reset
// that did not come from it is not reported as one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quillon_sim.h"
#include "sim_trace.h"

namespace quillon::e2e {
namespace {

struct FedCase {
  const char* name;
  const char* lsi;                 // 30 kHz: 5.3 s, 60 kHz: 2.67 s between refreshes at most
  std::vector<std::string> scene;  // what the firmware goes through
};

class FirmwareWatchdog : public ::testing::TestWithParam<FedCase> {};

// Twelve seconds of passes, or of set-ups repeated every 2 s while no sensor
// answers: the watchdog is started and never runs out.
TEST_P(FirmwareWatchdog, IsStartedAndFedWithMarginOnTheWholeLsiRange) {
  QUILLON_REQUIRE_FIRMWARE();
  std::vector<std::string> options = GetParam().scene;
  options.insert(options.end(), {"--lsi", GetParam().lsi, "--time", "12", "--stats", "--trace"});
  const SimRun run = run_sim(options);
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_TRUE(run.console.ok()) << run.console.error << "\n" << run.process.out;
  EXPECT_EQ(run.process.out.find("reset by watchdog"), std::string::npos) << run.process.out;
  std::map<std::string, double> s = stats_of(run);
  EXPECT_EQ(s["resets"], 0);
  EXPECT_EQ(s["problems"], 0);
  const std::vector<TraceLine> period = trace_events(run.trace, "iwdg: /64, reload 2499");
  ASSERT_EQ(period.size(), 1U) << "the watchdog's settings, once";
  EXPECT_LT(*period.front().seconds, 0.01) << "started right after the clock set-up";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, FirmwareWatchdog,
    ::testing::Values(FedCase{"passes_fast_lsi", "60000", {"--counts", "1000,200"}},
                      FedCase{"passes_slow_lsi", "30000", {"--counts", "1000,200"}},
                      FedCase{"set_up_again_and_again_fast_lsi", "60000", {"--no-sensor"}},
                      FedCase{"bus_stuck_fast_lsi", "60000", {"--counts", "1000,200", "--sda-stuck", "3"}}),
    [](const ::testing::TestParamInfo<FedCase>& p) { return std::string(p.param.name); });

// The reset button (NRST): the chip starts again from its reset vector, the
// console shows the start lines again, and no watchdog line.
TEST(FirmwareReset, ByTheResetButtonStartsAgainWithoutAWatchdogLine) {
  QUILLON_REQUIRE_FIRMWARE();
  const std::string control = ::testing::TempDir() + "quillon_reset_control.txt";
  std::ofstream(control) << "reset\n";
  const SimRun run = run_sim({"--counts", "1000,200", "--control", control, "--time", "3", "--stats"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_NE(run.process.err.find("by the reset button (NRST)"), std::string::npos) << run.process.err;
  EXPECT_EQ(stats_of(run)["resets"], 1);
  EXPECT_EQ(run.process.out.find("reset by watchdog"), std::string::npos) << run.process.out;
  EXPECT_TRUE(run.console.ok()) << run.console.error << "\n" << run.process.out;
  EXPECT_GE(run.console.complete_passes(), 1U) << run.process.out;
}

}  // namespace
}  // namespace quillon::e2e
