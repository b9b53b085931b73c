// What a terminal on USART2 shows: the start lines, then one result line and
// one interrupt line per pass, byte for byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

const std::string kStart(kStartLines);
const std::string kNoSensorStart = std::string(kIdFailed) + std::string(kInitLine);

// Passes start about 2.45 s after reset (the sensor's power-up wait, then
// the first 400 ms integration with its margin) and then about every 505 ms
// (the 500 ms pause plus the pass's own bus and console time). 4.7 s of board
// time holds five whole passes, 3.7 s three.
constexpr const char* kFivePasses = "4.7";
constexpr const char* kThreePasses = "3.7";
constexpr std::size_t kPassesInFivePassRun = 5;

// Every pass, the first included, sees the counts of a completed integration.
std::string passes(std::size_t n, const std::string& steady) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += steady;
  return s;
}

TEST(FirmwareConsole, PrintsTheIdTheSetUpLineAndOneReportPerPass) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", kFivePasses});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_EQ(run.process.out, kStart + passes(kPassesInFivePassRun, lux_pass_text(5, 1)));
}

// The console and the trace on one pipe, as `2>&1` gives them: each console
// line lands among the bus transactions where its characters left the wire.
TEST(FirmwareConsole, OnOneStreamWithTheTraceEachLineLandsWhereItHappened) {
  QUILLON_REQUIRE_FIRMWARE();
  const test::ChildResult r =
      test::run_to_end({"/bin/sh", "-c", "exec \"$0\" --fast --trace --counts 1000,200 --time 3.0 \"$1\" 2>&1",
                        simulator(), firmware_elf()},
                       {}, kRunLimit);
  ASSERT_TRUE(r.exited && r.status == kExitNormal) << r.describe();
  const auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = r.out.find(part); at != std::string::npos; at = r.out.find(part, at + 1)) ++n;
    return n;
  };
  // After the ID read, before the set-up's first write.
  EXPECT_EQ(count("i2c R 0x39 [D2] -> [9B] ack\nREAD ID = 0x90\n\t---- i2c sensor init ----\n\t["), 1U) << r.out;
  // Each of the two passes: after its last data read, before its threshold
  // writes; the interrupt line after those, before the next pass's reads.
  EXPECT_EQ(count("[D7] -> [00] ack\nlux = 5\n\t["), 2U) << r.out;
  EXPECT_EQ(count("[86 C3] ack\ninterrupt = 1\n\t"), 2U) << r.out;
}

struct LuxCase {
  const char* counts;
  std::string line;  // the result line of a pass
};

void PrintTo(const LuxCase& c, std::ostream* os) { *os << "counts " << c.counts; }

class FirmwareLux : public ::testing::TestWithParam<LuxCase> {};

TEST_P(FirmwareLux, PrintsTheValueOfTheCounts) {
  QUILLON_REQUIRE_FIRMWARE();
  const LuxCase& c = GetParam();
  const SimRun run = run_sim({"--counts", c.counts, "--time", kThreePasses});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  ASSERT_EQ(run.console.complete_passes(), 3U) << run.process.out;
  const std::string expected = kStart + passes(3, c.line + std::string(kInterruptHigh));
  EXPECT_EQ(run.process.out, expected);
}

// Gain 16x, 148 integration cycles: both counts divided by 16, then the
// segment of the channel ratio.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, FirmwareLux,
    ::testing::Values(LuxCase{"1000,200", "lux = 5\n\t"},       // first segment
                      LuxCase{"40000,12000", "lux = 145\n\t"},  // ratio 154, last of the first segment
                      LuxCase{"40000,14000", "lux = 101\n\t"},  // second segment
                      LuxCase{"40000,16000", "lux = 65\n\t"},   // third segment
                      LuxCase{"40000,21000", "lux = 24\n\t"},   // fourth segment
                      LuxCase{"40000,22000", "lux = 0\n\t"},    // ratio 282, beyond the last segment
                      LuxCase{"15,0", "lux = 0\n\t"},           // scaled count 0: no division
                      LuxCase{"65535,0", std::string(kSaturated)}, LuxCase{"1000,65535", std::string(kSaturated)}),
    [](const ::testing::TestParamInfo<LuxCase>& p) {
      std::string name = std::string("Counts") + p.param.counts;
      name.replace(name.find(','), 1, "_");
      return name;
    });

// Each pass is followed by a new set-up, which fails at once: a line every
// 2 s, and the set-up line is not repeated while the sensor stays away.
TEST(FirmwareConsole, WithoutASensorEveryPassSaysSoAndTheLoopGoesOn) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr std::size_t kPasses = 4;  // at about 2, 4, 6 and 8 s
  const SimRun run = run_sim({"--no-sensor", "--time", "8.2"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  std::string expected = kNoSensorStart;
  // Nothing drives PA8, so its pull-up reads high.
  for (std::size_t i = 0; i < kPasses; ++i) {
    expected += std::string(kNotResponding) + std::string(kInterruptHigh);
  }
  EXPECT_EQ(run.process.out, expected);
}

}  // namespace
}  // namespace quillon::e2e
