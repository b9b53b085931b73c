// Board and bus faults: the firmware neither hangs nor traps, and every pass
// still prints one of its defined lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The sensor is unplugged for a while and comes back in its power-on state
// (powered down, ADC off, data registers 0). Passes while it is away report
// it; a new set-up follows each of them until one goes through, and from then
// on the console shows the scene's value again. No pass ever prints a value
// that did not come from a configured sensor: with the old registers lost, a
// program that only read on would print "lux = 0" for ever.
TEST(FirmwareFaults, AnUnpluggedSensorIsSetUpAgainWhenItIsBack) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr double kAway = 3.2;
  constexpr double kBack = 4.3;
  const SimRun run = run_sim({"--counts", "1000,200", "--unplug", "3.2,4.3", "--time", "9", "--trace"});
  expect_every_pass_reported(run);
  const BusRun bus = split_by_console(i2c_transactions(run.trace), run.console);
  ASSERT_EQ(bus.passes.size(), run.console.passes.size());
  std::size_t away = 0;
  std::optional<std::size_t> recovered;
  for (std::size_t i = 0; i < bus.passes.size(); ++i) {
    const double t = bus.passes[i].start;
    const Pass& p = run.console.passes[i];
    if (t >= kAway && t < kBack) {
      EXPECT_EQ(p.result, PassResult::NotResponding) << "pass at " << t;
      ++away;
    }
    ASSERT_NE(p.result, PassResult::Saturated) << "pass at " << t;
    if (p.result == PassResult::Lux) {
      EXPECT_EQ(p.lux, 5U) << "pass at " << t;
      if (t >= kBack && !recovered) recovered = i;
    }
    if (i > 0) {
      // A line at least every ~2 s while the fault lasts: a pass, or the
      // set-up line before a set-up that then takes 2.45 s.
      EXPECT_LE(t - bus.passes[i - 1].start, 2.5) << "pass at " << t;
    }
  }
  EXPECT_GE(away, 1U);
  ASSERT_TRUE(recovered.has_value()) << run.process.out;
  // The set-up running when the sensor came back had its first write refused;
  // the next one goes through, so the second pass after the return is sound.
  std::size_t first_back = 0;
  while (first_back < bus.passes.size() && bus.passes[first_back].start < kBack) ++first_back;
  EXPECT_LE(*recovered, first_back + 1) << run.process.out;
  ASSERT_FALSE(bus.set_ups.empty());
  EXPECT_TRUE(bus.set_ups.back().acked());
  EXPECT_EQ(shapes(bus.set_ups.back().transactions), set_up_shapes());
}

// The sensor loses its supply while the bus is idle (in the pause, or in
// the wait for the first integration) and comes back in its power-on state:
// no transfer fails, and every read returns 0. Within two passes of its
// return one reports it and a set-up follows; from then on the passes show
// the light again, also when the light comes on after a dark spell.
struct IdleUnplug {
  const char* name;
  std::vector<std::string> options;
  std::size_t first_pass_back;  // the first pass after the sensor is back
};

void PrintTo(const IdleUnplug& c, std::ostream* os) { *os << c.name; }

class FirmwareIdleUnplug : public ::testing::TestWithParam<IdleUnplug> {};

TEST_P(FirmwareIdleUnplug, APassWithinTwoOfTheReturnReportsItAndASetUpFollows) {
  QUILLON_REQUIRE_FIRMWARE();
  const IdleUnplug& c = GetParam();
  std::vector<std::string> options = {"--time", "8"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const SimRun run = run_sim(options);
  expect_every_pass_reported(run);
  const std::vector<Pass>& passes = run.console.passes;
  ASSERT_GE(passes.size(), c.first_pass_back + 6) << run.process.out;
  std::optional<std::size_t> reported;
  for (std::size_t i = c.first_pass_back; i < c.first_pass_back + 2 && !reported; ++i) {
    if (passes[i].result == PassResult::NotResponding) reported = i;
  }
  ASSERT_TRUE(reported.has_value()) << run.process.out;
  EXPECT_TRUE(passes[*reported].set_up_line_after) << run.process.out;
  for (std::size_t i = passes.size() - 4; i + 1 < passes.size(); ++i) {
    EXPECT_EQ(passes[i].result, PassResult::Lux) << "pass " << i;
    EXPECT_EQ(passes[i].lux, 100U) << "pass " << i;
  }
}

// Passes begin about 2.46 s into the run and 0.51 s apart; the set-up's
// first-integration wait runs from about 2.01 s to 2.46 s.
INSTANTIATE_TEST_SUITE_P(
    Windows, FirmwareIdleUnplug,
    ::testing::Values(
        IdleUnplug{"pause_in_light", {"--lux", "100", "--unplug", "2.6,2.8"}, 1},
        IdleUnplug{"first_integration_in_light", {"--lux", "100", "--unplug", "2.1,2.3"}, 0},
        IdleUnplug{"pause_in_the_dark", {"--lux", "0", "--lux-at", "3.5:100", "--unplug", "2.6,2.8"}, 1},
        IdleUnplug{"first_integration_in_the_dark", {"--lux", "0", "--lux-at", "3.5:100", "--unplug", "2.1,2.3"}, 0}),
    [](const ::testing::TestParamInfo<IdleUnplug>& param) { return std::string(param.param.name); });

// The console as the terminal receives it: USART2 frames with their times.
struct TimedRun {
  SimRun run;
  std::vector<double> frames;  // start of every console byte, simulated seconds
};

TimedRun run_timed(std::vector<std::string> options) {
  const test::ScratchDir scratch;
  const std::string vcd = scratch.file("run.vcd");
  options.insert(options.end(), {"--trace", "--vcd", vcd});
  TimedRun t{run_sim(options), {}};
  const Waveforms w = read_vcd(vcd);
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

bool traced(const SimRun& run, const std::string& text) {
  return std::any_of(run.trace.begin(), run.trace.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool reported_problem(const SimRun& run) { return traced(run, "quillon-sim: problem"); }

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
  constexpr double kEnd = 14.0;
  std::vector<std::string> options = {"--counts", "1000,200", "--time", std::to_string(kEnd)};
  options.insert(options.end(), f.options.begin(), f.options.end());
  const TimedRun t = run_timed(options);
  expect_every_pass_reported(t.run);
  EXPECT_FALSE(reported_problem(t.run)) << t.run.process.err;
  EXPECT_TRUE(traced(t.run, f.trace_mark)) << f.trace_mark;
  ASSERT_FALSE(t.frames.empty());
  // A failed pass is followed by a new set-up (its 2 s power-up wait), so a
  // line comes about every 2 s while the fault lasts.
  EXPECT_LT(longest_silence(t.frames, f.from, f.until), 2.5);
  EXPECT_LT(longest_silence(t.frames, f.until, kEnd), 2.5);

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
// command of the first channel read of the seventh pass; byte 5 the TIMING
// value (0x6C) of the set-up.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareBusFaults,
    ::testing::Values(BusFault{"sda_stuck_for_3s", {"--sda-stuck", "3.1,6.1"}, 3.1, 6.1, "SDA stuck low"},
                      BusFault{"sensor_holds_sda_7_clocks",
                               {"--sda-hold-clocks", "3.1,7"},
                               3.1,
                               3.6,
                               "sensor releases SDA after 7 clocks"},
                      BusFault{"busy_flag_locked", {"--i2c-busy-lock-at", "3.1"}, 3.1, 3.6, "BUSY cleared by SWRST"},
                      BusFault{"busy_flag_locked_at_power_on", {"--i2c-busy-lock"}, 0.0, 0.5, "BUSY cleared by SWRST"},
                      BusFault{"data_byte_refused", {"--nack-byte", "84"}, 3.0, 3.6, "data nack on D4 (injected)"},
                      BusFault{"set_up_byte_refused", {"--nack-byte", "5"}, 0.0, 2.1, "data nack on 6C (injected)"},
                      BusFault{"sda_stuck_through_set_up", {"--sda-stuck", "0,3"}, 0.0, 3.0, "SDA stuck low"}),
    [](const ::testing::TestParamInfo<BusFault>& param) { return std::string(param.param.name); });

// The faults one bus clear mends: the transfer that meets one fails, the bus
// is cleared and the transfer's one retry succeeds, so no line reports the
// sensor as not responding, the identification read included.
class FirmwareRecovery : public ::testing::TestWithParam<BusFault> {};

TEST_P(FirmwareRecovery, TheTransferThatMeetsTheFaultSucceedsOnItsRetry) {
  QUILLON_REQUIRE_FIRMWARE();
  const BusFault& f = GetParam();
  std::vector<std::string> options = {"--counts", "1000,200", "--time", "6", "--trace"};
  options.insert(options.end(), f.options.begin(), f.options.end());
  const SimRun run = run_sim(options);
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  EXPECT_TRUE(traced(run, f.trace_mark)) << f.trace_mark;
  EXPECT_EQ(run.process.out.substr(0, kStartLines.size()), kStartLines);
  ASSERT_GE(run.console.complete_passes(), 6U) << run.process.out;
  for (std::size_t i = 0; i < run.console.complete_passes(); ++i) {
    const Pass& pass = run.console.passes[i];
    EXPECT_EQ(pass.result, PassResult::Lux) << "pass " << i;
    EXPECT_EQ(pass.lux, 5U) << "pass " << i;
    EXPECT_FALSE(pass.set_up_line_after) << "pass " << i << " was followed by a new set-up";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareRecovery,
    ::testing::Values(BusFault{"busy_flag_locked_at_power_on", {"--i2c-busy-lock"}, 0.0, 0.5, "BUSY cleared by SWRST"},
                      BusFault{"busy_flag_locked", {"--i2c-busy-lock-at", "3.1"}, 3.1, 3.6, "BUSY cleared by SWRST"},
                      BusFault{"sensor_holds_sda_7_clocks",
                               {"--sda-hold-clocks", "3.1,7"},
                               3.1,
                               3.6,
                               "sensor releases SDA after 7 clocks"},
                      BusFault{"sensor_holds_sda_at_power_on",
                               {"--sda-hold-clocks", "0,9"},
                               0.0,
                               0.5,
                               "sensor releases SDA after 9 clocks"}),
    [](const ::testing::TestParamInfo<BusFault>& param) { return std::string(param.param.name); });

// While SDA is held low every pass reports the sensor as not responding: each
// transfer gives up within a few milliseconds, and the set-up tried after each
// failed pass keeps a line coming about every 2 s.
TEST(FirmwareFaults, AStuckDataLineIsReportedOnEveryPassAboutEveryTwoSeconds) {
  QUILLON_REQUIRE_FIRMWARE();
  const TimedRun t = run_timed({"--counts", "1000,200", "--sda-stuck", "3.2", "--time", "16"});
  expect_every_pass_reported(t.run);
  EXPECT_FALSE(reported_problem(t.run)) << t.run.process.err;
  const std::vector<Pass>& passes = t.run.console.passes;
  ASSERT_GE(passes.size(), 8U) << t.run.process.out;
  EXPECT_EQ(passes[0].result, PassResult::Lux);
  EXPECT_EQ(passes[1].result, PassResult::Lux);
  for (std::size_t i = 2; i < passes.size(); ++i) {
    EXPECT_EQ(passes[i].result, PassResult::NotResponding) << "pass " << i;
  }
  EXPECT_LT(longest_silence(t.frames, 3.2, 16), 2.5);
}

}  // namespace
}  // namespace quillon::e2e
