// Board and bus faults: the firmware neither hangs nor traps, and every pass
// still prints one of its defined lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"
#include "vcd_reader.h"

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

// The console as the terminal receives it: USART2 frames with their times.
struct TimedRun {
  SimRun run;
  std::vector<double> frames;  // start of every console byte, simulated seconds
};

TimedRun run_timed(std::vector<std::string> options) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  const std::string vcd =
      (std::filesystem::temp_directory_path() / ("quillon-e2e-" + std::to_string(getpid()) + "-" + name + ".vcd"))
          .string();
  options.insert(options.end(), {"--trace", "--vcd", vcd});
  TimedRun t{run_sim(options), {}};
  const Waveforms w = read_vcd(vcd);
  std::filesystem::remove(vcd);
  if (w.error.empty() && w.wires.count("USART2_TX") != 0) t.frames = uart_frame_starts(w.wires.at("USART2_TX"), 115200);
  return t;
}

// Longest silence of the console between `from` and `until`.
double longest_silence(const std::vector<double>& frames, double from, double until) {
  double last = from, longest = 0;
  for (double f : frames) {
    if (f < from) continue;
    if (f > until) break;
    longest = std::max(longest, f - last);
    last = f;
  }
  return std::max(longest, until - last);
}

bool reported_problem(const SimRun& run) {
  return std::any_of(run.trace.begin(), run.trace.end(),
                     [](const std::string& l) { return l.find("quillon-sim: problem") != std::string::npos; });
}

bool traced(const SimRun& run, const std::string& text) {
  return std::any_of(run.trace.begin(), run.trace.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each bus fault a board meets, with when it starts and ends. While it lasts
// the console keeps its rhythm; once it is over the passes read the scene
// again (1000/200 counts: 5 lux) and the bus carries acknowledged transfers.
struct BusFault {
  const char* name;
  std::vector<std::string> options;
  double from, until;      // simulated seconds
  const char* trace_mark;  // what the simulator reports when the fault is met
};

void PrintTo(const BusFault& f, std::ostream* os) { *os << f.name; }

class FirmwareBusFaults : public ::testing::TestWithParam<BusFault> {};

TEST_P(FirmwareBusFaults, TheConsoleKeepsItsRhythmAndReadsTheSceneAfterwards) {
  QUILLON_REQUIRE_FIRMWARE();
  const BusFault& f = GetParam();
  constexpr double kEnd = 9.0;
  std::vector<std::string> options = {"--counts", "1000,200", "--time", std::to_string(kEnd)};
  options.insert(options.end(), f.options.begin(), f.options.end());
  const TimedRun t = run_timed(options);
  expect_every_pass_reported(t.run);
  EXPECT_FALSE(reported_problem(t.run)) << t.run.process.err;
  EXPECT_TRUE(traced(t.run, f.trace_mark)) << f.trace_mark;
  ASSERT_FALSE(t.frames.empty());
  EXPECT_LT(longest_silence(t.frames, f.from, f.until), 2.0);
  EXPECT_LT(longest_silence(t.frames, f.until, kEnd), 2.0);

  // The last passes, well after the fault, read the scene again...
  const std::vector<Pass>& passes = t.run.console.passes;
  ASSERT_GE(passes.size(), 12U);
  for (std::size_t i = passes.size() - 4; i + 1 < passes.size(); ++i) {
    EXPECT_EQ(passes[i].result, PassResult::Lux) << "pass " << i;
    EXPECT_EQ(passes[i].lux, 5U) << "pass " << i;
  }
  // ... over a bus whose transfers are acknowledged again.
  const std::vector<I2cTransaction> bus = i2c_transactions(t.run.trace);
  ASSERT_GE(bus.size(), 8U);
  for (std::size_t i = bus.size() - 8; i < bus.size(); ++i) {
    EXPECT_TRUE(bus[i].acked()) << bus[i].shape() << " " << bus[i].status;
  }
}

// Data bytes: 1 for the ID read, 10 for the set-up, then 12 a pass (four
// reads of one command byte, four threshold writes of two). Byte 84 is the
// command of the first channel read of the seventh pass.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareBusFaults,
    ::testing::Values(BusFault{"sda_stuck_for_3s", {"--sda-stuck", "3.1,6.1"}, 3.1, 6.1, "SDA stuck low"},
                      BusFault{"sensor_holds_sda_7_clocks", {"--sda-hold-clocks", "3.1,7"}, 3.1, 3.6,
                               "sensor releases SDA after 7 clocks"},
                      BusFault{"busy_flag_locked", {"--i2c-busy-lock-at", "3.1"}, 3.1, 3.6, "BUSY cleared by SWRST"},
                      BusFault{"busy_flag_locked_at_power_on", {"--i2c-busy-lock"}, 0.0, 0.5,
                               "BUSY cleared by SWRST"},
                      BusFault{"data_byte_refused", {"--nack-byte", "84"}, 3.0, 3.6, "data nack on D4 (injected)"}),
    [](const ::testing::TestParamInfo<BusFault>& param) { return std::string(param.param.name); });

// While SDA is held low every pass reports the sensor as not responding, at
// the usual rhythm: each transfer gives up within a few milliseconds.
TEST(FirmwareFaults, AStuckDataLineIsReportedOnEveryPassWithoutSlowingThem) {
  QUILLON_REQUIRE_FIRMWARE();
  const TimedRun t = run_timed({"--counts", "1000,200", "--sda-stuck", "2.7", "--time", "12"});
  expect_every_pass_reported(t.run);
  EXPECT_FALSE(reported_problem(t.run)) << t.run.process.err;
  const std::vector<Pass>& passes = t.run.console.passes;
  ASSERT_GE(passes.size(), 15U) << t.run.process.out;
  EXPECT_EQ(passes[0].result, PassResult::Lux);
  EXPECT_EQ(passes[1].result, PassResult::Lux);
  for (std::size_t i = 2; i < passes.size(); ++i) {
    EXPECT_EQ(passes[i].result, PassResult::NotResponding) << "pass " << i;
  }
  EXPECT_LT(longest_silence(t.frames, 2.7, 12), 1.0);
}

}  // namespace
}  // namespace quillon::e2e
