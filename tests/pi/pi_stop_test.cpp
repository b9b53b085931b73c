// SIGINT stops quillon-pi at any point after start-up: the stop line, the I2C
// pins and then the library released, exit status 0, promptly even mid-wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <random>
#include <string>
#include <thread>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

void expect_clean_stop(const ChildResult& result, const std::vector<std::string>& trace) {
  expect_stopped_cleanly(result, kPiLinesBeforeStop);
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "bcm2835_i2c_end");
  EXPECT_EQ(trace.back(), "bcm2835_close");
}

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

TEST(PiStop, SigintInTheMeasuringLoop) {
  PiSimRun run({"QUILLON_SIM_COUNTS=1000,200"});
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  const ChildResult result = run.stop();
  expect_clean_stop(result, run.trace());
  EXPECT_NE(result.out.find("lux = 5 \r\n"), std::string::npos);
}

// The power-up wait is made 60 s long: only a sleep that the signal cuts
// short lets the run end inside the test's 5 s bound.
TEST(PiStop, SigintInThePowerUpWaitEndsItAtOnceWithoutALuxLine) {
  PiSimRun run({"QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_TIME_SCALE=30"});
  ChildProcess& child = run.child();
  ASSERT_TRUE(child.wait_until(
      [&] {
        const auto trace = run.trace();
        return !trace.empty() && trace.back() == "bcm2835_delay 2000" && process_state(child.pid()) == 'S';
      },
      kStartTimeout));
  const ChildResult result = run.stop();
  const std::vector<std::string> trace = run.trace();
  expect_clean_stop(result, trace);
  EXPECT_EQ(result.out, kStart + kStopLine);
  for (const auto& line : trace) EXPECT_EQ(line.find("D4"), std::string::npos) << "a channel read after the stop";
}

// Signals at moments spread over the ID read, the set-up with its wait and the
// first passes, counted from the first transfer (the handler is in place then).
TEST(PiStop, SigintAtRandomMoments) {
  const unsigned seed = 2581;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  for (int run_index = 0; run_index < 16; ++run_index) {
    const int delay = delay_us(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_index) + ", SIGINT " +
                 std::to_string(delay) + " us after the first transfer");
    PiSimRun run({"QUILLON_SIM_COUNTS=1000,200"});
    ASSERT_TRUE(run.child().wait_until([&] { return run.trace().size() > 5; }, kStartTimeout));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const ChildResult result = run.stop();
    expect_clean_stop(result, run.trace());
  }
}

}  // namespace
}  // namespace quillon::test
