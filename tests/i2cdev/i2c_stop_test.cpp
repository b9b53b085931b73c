// SIGINT, SIGTERM and SIGHUP stop quillon-i2c at any moment: the stop line,
// the bus device closed, exit status 0, at once even mid-wait. Up to the
// power-up wait the waits last a thousand times their length, so a stop that
// waited one out would fail its bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "i2c_sim_run.h"

namespace quillon::test {
namespace {

// Whole lines of a normal run, in order, as they may stand before the stop line.
const std::regex kLinesBeforeStop("(i2c-dev " + std::string(kI2cBus) +
                                  " init success !!! \r\n(READ ID = 0x90\n\t(---- i2c sensor init ----\n(lux = "
                                  "[0-9]+ \r\n)*)?)?)?");

void expect_clean_stop(const ChildResult& result, const std::vector<std::string>& trace) {
  expect_stopped_cleanly(result, kLinesBeforeStop);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "close");
}

// The signal arrives as the Nth call on the bus device (or pause) begins, for
// every call from the open through the set-up and two passes with their
// pauses; the three signals take turns. No pause begins after that call.
TEST(I2cStop, AtEveryCallOfStartSetUpAndTwoPassesStopsCleanly) {
  constexpr int kCalls = 21;  // open, I2C_FUNCS, I2C_SLAVE, ID, 6 set-up with waits, ..., 2 x (4 reads + pause)
  constexpr int kPowerUpWait = 6;
  for (int call = 1; call <= kCalls; ++call) {
    const StopSignal& stop = kStopSignals[call % 3];
    SCOPED_TRACE(std::string(stop.name) + " as call " + std::to_string(call) + " begins");
    I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200",
                   call <= kPowerUpWait ? "QUILLON_SIM_TIME_SCALE=1000" : "QUILLON_SIM_TIME_SCALE=0.01",
                   "QUILLON_SIM_SIGNAL_AT=" + std::to_string(call) + "," + std::to_string(stop.signo)});
    const ChildResult result = run.child().finish(kEndTimeout);
    const std::vector<std::string> trace = run.trace();
    expect_clean_stop(result, trace);
    for (std::size_t i = static_cast<std::size_t>(call); i < trace.size(); ++i) {
      EXPECT_EQ(trace[i].rfind("pause", 0), std::string::npos) << "call " << i + 1 << ": " << trace[i];
    }
  }
}

// Random signals at random moments of the start, the set-up and the first
// passes, from the open on.
TEST(I2cStop, AtRandomMomentsEndsTheRunAtOnce) {
  const unsigned seed = 2581;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  std::uniform_int_distribution<std::size_t> which(0, std::size(kStopSignals) - 1);
  for (int run_index = 0; run_index < 16; ++run_index) {
    const int delay = delay_us(random);
    const StopSignal& stop = kStopSignals[which(random)];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_index) + ": " + stop.name + " " +
                 std::to_string(delay) + " us after the open");
    I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200"});
    ASSERT_TRUE(run.child().wait_until([&] { return !run.trace().empty(); }, kStartTimeout));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    run.child().send(stop.signo);
    const ChildResult result = run.child().finish(kEndTimeout);
    expect_clean_stop(result, run.trace());
  }
}

}  // namespace
}  // namespace quillon::test
