// Skipping what the board sleeps through changes nothing it shows: the
// console, the --trace lines, the waveform dump and the run's figures are
// those of a run that simulates every tick (--no-ff).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The figures of how the run was made, not of what the board did.
bool about_the_simulator(const std::string& line) {
  return line.starts_with("stats: wall_s=") || line.starts_with("stats: speed_ratio=") ||
         line.starts_with("stats: ff_");
}

struct Seen {
  SimRun run;
  std::vector<std::string> diag;  // trace, reports and figures of the board
  std::string vcd;
};

Seen run_once(const Case& c, bool skip, const test::ScratchDir& scratch) {
  const std::string vcd = scratch.file(skip ? "skip.vcd" : "every-tick.vcd");
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--trace", "--stats", "--vcd", vcd});
  if (!skip) options.emplace_back("--no-ff");
  Seen s{run_sim(options, kRunLimit, Strictness::kLenient), {}, test::read_file(vcd)};
  for (const std::string& line : s.run.trace) {
    if (!about_the_simulator(line)) s.diag.push_back(line);
  }
  return s;
}

class IdleSkip : public ::testing::TestWithParam<Case> {};

TEST_P(IdleSkip, ShowsWhatEveryTickShows) {
  QUILLON_REQUIRE_FIRMWARE();
  const test::ScratchDir scratch;
  const Seen skip = run_once(GetParam(), true, scratch);
  const Seen every = run_once(GetParam(), false, scratch);
  ASSERT_EQ(skip.run.process.status, every.run.process.status) << skip.run.process.describe();
  EXPECT_EQ(skip.run.process.out, every.run.process.out) << "console";
  EXPECT_EQ(skip.diag, every.diag) << "trace, reports and --stats";
  EXPECT_FALSE(skip.vcd.empty());
  EXPECT_TRUE(skip.vcd == every.vcd) << "the waveform dumps differ (" << skip.vcd.size() << " and " << every.vcd.size()
                                     << " bytes)";
}

std::vector<Case> cases() {
  return {
      {"Passes", {"--counts", "1000,200", "--time", "4"}},
      {"LightSteppingAndRamping", {"--lux", "20", "--lux-at", "1.3:800", "--lux-at", "3.1:~40000", "--time", "4"}},
      {"SensorUnpluggedAndBack", {"--unplug", "1.2,2.6", "--time", "5"}},
      {"RefusedBytesAndStuckData", {"--nack-at", "9", "--nack-byte", "4", "--sda-stuck", "2,2.3", "--time", "4"}},
      {"NoSensor", {"--no-sensor", "--time", "3"}},
      {"SlowTerminal", {"--terminal", "9600", "--time", "3"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Runs, IdleSkip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Commands for the live scene, all there when the run starts: each run takes
// them at the same simulated time, so the two runs can be compared.
TEST(IdleSkipLive, SceneCommandsShowWhatEveryTickShows) {
  QUILLON_REQUIRE_FIRMWARE();
  const test::ScratchDir scratch;
  const std::string commands = scratch.file("commands");
  std::ofstream(commands) << "lux 300\nint low\nunplug\n";
  const Case c{"live", {"--control", commands, "--time", "3"}};
  const Seen skip = run_once(c, true, scratch);
  const Seen every = run_once(c, false, scratch);
  ASSERT_EQ(skip.run.process.status, every.run.process.status) << skip.run.process.describe();
  EXPECT_EQ(skip.run.process.out, every.run.process.out) << "console";
  EXPECT_EQ(skip.diag, every.diag) << "trace, reports and --stats";
  EXPECT_TRUE(skip.vcd == every.vcd) << "the waveform dumps differ";
}

// The skip does happen: a pause is proven idle and jumped, not simulated tick by tick.
TEST(IdleSkipLive, PausesAreSkippedWhole) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "6", "--stats"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  std::map<std::string, double> stats = stats_of(run);
  // About two passes a second, each pause proven once.
  EXPECT_GE(stats["ff_idle_tick_proofs"], 8) << "proofs of an idle sleep across ticks";
  // A pause's 10 ms steps, each polling the console and refreshing the
  // watchdog, are skipped a step at a time: few of its ticks run.
  EXPECT_GE(stats["ff_skipped_cycles"], 0.9 * stats["sleep_cycles"])
      << "skipped " << stats["ff_skipped_cycles"] << " of " << stats["sleep_cycles"] << " cycles asleep";
  EXPECT_EQ(stats["resets"], 0) << "the watchdog fed through the skipped steps";
}

}  // namespace
}  // namespace quillon::e2e
