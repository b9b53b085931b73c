// quillon-pi on the simulated bcm2835 library: console bytes, lux values,
// bus faults, saturation, start-up failures and the transfers on the bus.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

// The program waits for the first integration after the set-up, so every
// pass, the first included, sees the configured counts.
constexpr std::size_t kFirstCountedPass = 0;

TEST(PiSimStart, PrintsSuccessIdAndSetUpLinesFirst) {
  PiSimRun run;
  ASSERT_TRUE(run.wait_for_pass_lines(1));
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kStart.size()), kStart);
  EXPECT_EQ(result.err, "");
}

struct IdCase {
  const char* register_value;
  const char* line;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << "ID register " << c.register_value; }

class PiSimId : public ::testing::TestWithParam<IdCase> {};

TEST_P(PiSimId, PrintsTheUpperFourBitsOfTheIdRegister) {
  PiSimRun run({std::string("QUILLON_SIM_ID=") + GetParam().register_value});
  ASSERT_TRUE(run.wait_for_pass_lines(1));
  const ChildResult result = run.stop();
  const std::string start = std::string(kSuccessLine) + GetParam().line;
  EXPECT_EQ(result.out.substr(0, start.size()), start);
}

INSTANTIATE_TEST_SUITE_P(Values, PiSimId,
                         ::testing::Values(IdCase{"0x9B", "READ ID = 0x90\n\t"}, IdCase{"0x05", "READ ID = 0x00\n\t"},
                                           IdCase{"0xFF", "READ ID = 0xF0\n\t"}, IdCase{"0x8A", "READ ID = 0x80\n\t"}));

struct CountsCase {
  const char* counts;
  const char* line;
};

void PrintTo(const CountsCase& c, std::ostream* os) { *os << "counts " << c.counts; }

class PiSimCounts : public ::testing::TestWithParam<CountsCase> {};

TEST_P(PiSimCounts, EveryCountedPassPrintsTheLineForTheCounts) {
  PiSimRun run({std::string("QUILLON_SIM_COUNTS=") + GetParam().counts});
  ASSERT_TRUE(run.wait_for_pass_lines(4));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  for (std::size_t pass = kFirstCountedPass; pass < 4; ++pass) EXPECT_EQ(lines[pass], GetParam().line) << pass;
}

// Lux at gain index 2 and 148 cycles (counts divided by 16 before the formula).
INSTANTIATE_TEST_SUITE_P(
    LuxAndSaturation, PiSimCounts,
    ::testing::Values(CountsCase{"1000,200", "lux = 5 \r\n"}, CountsCase{"40000,12000", "lux = 145 \r\n"},
                      CountsCase{"40000,14000", "lux = 101 \r\n"}, CountsCase{"40000,16000", "lux = 65 \r\n"},
                      CountsCase{"40000,21000", "lux = 24 \r\n"}, CountsCase{"40000,22000", "lux = 0 \r\n"},
                      CountsCase{"65534,0", "lux = 532 \r\n"}, CountsCase{"65534,65534", "lux = 0 \r\n"},
                      CountsCase{"15,0", "lux = 0 \r\n"}, CountsCase{"65535,0", kSaturatedLine},
                      CountsCase{"0,65535", kSaturatedLine}, CountsCase{"65535,65535", kSaturatedLine}));

TEST(PiSimFaults, AbsentSensorIsReportedOnTheIdLineAndEveryPass) {
  PiSimRun run({"QUILLON_SIM_NO_SENSOR=1"});
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  const ChildResult result = run.stop();
  const std::string start = std::string(kSuccessLine) + kIdFailedLine + kSetupLine;
  ASSERT_EQ(result.out.substr(0, start.size()), start);
  const std::size_t stop_size = std::string(kStopLine).size();
  ASSERT_GE(result.out.size(), start.size() + stop_size);
  const std::string passes = result.out.substr(start.size(), result.out.size() - start.size() - stop_size);
  for (const auto& line : split_pass_lines(passes)) EXPECT_EQ(line, kNotRespondingLine);
  EXPECT_EQ(result.out.substr(result.out.size() - stop_size), kStopLine);
}

// Transfers are numbered from 1: the ID read is 1 and 2, the set-up writes 3
// to 7, and pass k (from 0) takes the eight transfers from 8 + 8k until a
// pass with a failed transfer; the five writes of a new set-up follow it.
struct FaultCase {
  const char* fault_at;
  std::vector<std::string> lines;  // after the start lines
  const char* counts = "1000,200";
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << "fault at " << c.fault_at << ", counts " << c.counts; }

class PiSimFaultAt : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PiSimFaultAt, ThePassWithTheFailedTransferReportsItAndASetUpFollows) {
  PiSimRun run({std::string("QUILLON_SIM_COUNTS=") + GetParam().counts,
                std::string("QUILLON_SIM_FAULT_AT=") + GetParam().fault_at});
  const auto& expected = GetParam().lines;
  ASSERT_TRUE(run.wait_for_pass_lines(expected.size()));
  const std::vector<std::string> lines = run.pass_lines();
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kStart.size()), kStart);
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

const std::string kLux5 = "lux = 5 \r\n";
INSTANTIATE_TEST_SUITE_P(
    Transfers, PiSimFaultAt,
    ::testing::Values(
        // A refused set-up write: the first pass reports it, the set-up runs
        // again (its line was printed just before the failed one) and holds.
        FaultCase{"3", {kNotRespondingLine, kLux5, kLux5}},  // power-on write
        FaultCase{"4", {kNotRespondingLine, kLux5, kLux5}},  // integration time
        FaultCase{"5", {kNotRespondingLine, kLux5, kLux5}},  // ADC enable
        FaultCase{"7", {kNotRespondingLine, kLux5, kLux5}},  // gain
        // A failed channel transfer: that pass, then the set-up line again.
        FaultCase{"9", {kNotRespondingLine, kSetupLine, kLux5, kLux5}},
        FaultCase{"24", {kLux5, kLux5, kNotRespondingLine, kSetupLine, kLux5}},  // command write of 0xD4
        FaultCase{"25", {kLux5, kLux5, kNotRespondingLine, kSetupLine, kLux5}},  // its data read
        FaultCase{"31", {kLux5, kLux5, kNotRespondingLine, kSetupLine, kLux5}},  // data read of 0xD7
        // 33 is the new set-up's second write: that set-up fails as well and
        // is run once more, without a second set-up line.
        FaultCase{"24,33", {kLux5, kLux5, kNotRespondingLine, kSetupLine, kNotRespondingLine, kLux5, kLux5}},
        // A failed read leaves 0 in its byte, so channel 0 reads 0xFF00 and
        // channel 1 stays at full scale: the fault outranks saturation.
        FaultCase{"9", {kNotRespondingLine, kSetupLine, kSaturatedLine}, "65535,65535"}));

// The sensor loses its supply for a second of sensor time and comes back
// powered down with its registers reset: the passes while it is away report
// it, and after a new set-up the scene's value returns; no line ever shows a
// value a configured sensor did not measure.
TEST(PiSimFaults, APowerLossUnplugIsRecoveredByANewSetUp) {
  PiSimRun run({"QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_UNPLUG=3,4"});
  // About 2.5 s of sensor time to the first pass, 0.5 s a pass: the window
  // covers a pass or two; the recovery takes one or two set-ups of 2.5 s.
  constexpr std::size_t kLines = 16;
  ASSERT_TRUE(run.wait_for_pass_lines(kLines));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  expect_recovered_after_unplug(lines, kLux5);
}

// A sensor that lost its supply while the bus was idle reads 0 without a
// failed transfer: the program finds it powered down and sets it up again.
class PiSimIdleUnplug : public ::testing::TestWithParam<IdleUnplugCase> {};

TEST_P(PiSimIdleUnplug, APassWithinTwoOfTheReturnReportsItAndASetUpFollows) {
  PiSimRun run(GetParam().settings);
  ASSERT_TRUE(run.wait_for_pass_lines(kIdleUnplugLines));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  expect_set_up_again_after_idle_unplug(lines, "lux = 100 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, PiSimIdleUnplug, ::testing::ValuesIn(kIdleUnplugCases),
                         [](const ::testing::TestParamInfo<IdleUnplugCase>& p) { return std::string(p.param.name); });

// With standard output closed (`>&-`) nothing the program or its library
// opens may take fd 1 and collect the console's lines (here the simulated
// library's trace file would): /dev/null takes it, and a stop ends the run.
TEST(PiSimStart, WithStandardOutputClosedTheLinesGoNowhereElse) {
  PiSimRun run({"QUILLON_SIM_COUNTS=1000,200"}, {}, ">&-");
  ASSERT_TRUE(run.child().wait_until([&] { return count_lines_starting(run.trace(), "bcm2835_delay 500") >= 2; },
                                     kStartTimeout))
      << run.child().err();
  const ChildResult result = run.stop();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.describe();
  for (const std::string& line : run.trace()) {
    EXPECT_EQ(line.find("lux"), std::string::npos) << line;
    EXPECT_EQ(line.find("init success"), std::string::npos) << line;
  }
}

TEST(PiSimFaults, FailedIdReadPrintsTheFailureInPlaceOfTheId) {
  for (const char* fault_at : {"1", "2"}) {
    PiSimRun run({"QUILLON_SIM_COUNTS=1000,200", std::string("QUILLON_SIM_FAULT_AT=") + fault_at});
    ASSERT_TRUE(run.wait_for_pass_lines(2)) << fault_at;
    const std::vector<std::string> lines = run.pass_lines();
    const ChildResult result = run.stop();
    const std::string start = std::string(kSuccessLine) + kIdFailedLine + kSetupLine;
    EXPECT_EQ(result.out.substr(0, start.size()), start) << fault_at;
    EXPECT_EQ(lines[0], kLux5) << fault_at;
    EXPECT_EQ(lines[1], kLux5) << fault_at;
  }
}

TEST(PiSimStartFailure, LibraryThatCannotStartEndsWithStatus1) {
  PiSimRun run({"QUILLON_SIM_INIT_FAIL=1"});
  const ChildResult result = run.child().finish(kEndTimeout);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kFailureLine);
  EXPECT_EQ(result.err, "bcm2835_init: Unable to open /dev/mem: No such file or directory\n");
  EXPECT_EQ(run.trace(), std::vector<std::string>{"bcm2835_init -> 0"});
}

TEST(PiSimStartFailure, UnreachableControllerEndsWithStatus1BeforeAnyTransfer) {
  PiSimRun run({"QUILLON_SIM_BEGIN_FAIL=1"});
  const ChildResult result = run.child().finish(kEndTimeout);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kSuccessLine);
  EXPECT_EQ(result.err, kBeginFailedMessage);
  EXPECT_EQ(run.trace(), (std::vector<std::string>{"bcm2835_init -> 1", "bcm2835_i2c_begin -> 0", "bcm2835_close"}));
}

TEST(PiSimBus, TranscriptOfStartSetUpAndTwoPasses) {
  PiSimRun run({"QUILLON_SIM_COUNTS=4660,43981"});  // 0x1234, 0xABCD
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  run.stop();
  const std::vector<std::string> pass = {
      "bcm2835_i2c_write D4 -> 0", "bcm2835_i2c_read 34 -> 0",  "bcm2835_i2c_write D5 -> 0",
      "bcm2835_i2c_read 12 -> 0",  "bcm2835_i2c_write D6 -> 0", "bcm2835_i2c_read CD -> 0",
      "bcm2835_i2c_write D7 -> 0", "bcm2835_i2c_read AB -> 0",  "bcm2835_delay 500"};
  std::vector<std::string> expected = {
      "bcm2835_init -> 1", "bcm2835_i2c_begin -> 1", "bcm2835_i2c_setSlaveAddress 39",
      "bcm2835_i2c_set_baudrate 100000", "bcm2835_i2c_setClockDivider 1376", "bcm2835_i2c_write D2 -> 0",
      "bcm2835_i2c_read 9B -> 0",  // ID before power-up
      "bcm2835_i2c_write 80 01 -> 0", "bcm2835_delay 2000", "bcm2835_i2c_write 81 6C -> 0",
      "bcm2835_i2c_write 80 03 -> 0", "bcm2835_i2c_write 82 18 -> 0", "bcm2835_i2c_write 87 02 -> 0",
      // the first integration: 148 x 2.7 ms and a margin
      "bcm2835_delay 450"};
  // Both passes read the counts of a finished integration.
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), pass.begin(), pass.end());

  const std::vector<std::string> trace = run.trace();
  ASSERT_GE(trace.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trace[i], expected[i]) << "trace line " << i;
  }
  EXPECT_EQ(trace[trace.size() - 2], "bcm2835_i2c_end");
  EXPECT_EQ(trace.back(), "bcm2835_close");
}

// The sensor's oscillator up to 10 % slow or fast: the first pass already
// waits out a whole integration, so every line is the scene's light.
class PiSimSensorClock : public ::testing::TestWithParam<const char*> {};

TEST_P(PiSimSensorClock, EveryLineIsTheLightOfAFinishedIntegration) {
  PiSimRun run({std::string("QUILLON_SIM_SENSOR_CLOCK_PPM=") + GetParam(), "QUILLON_SIM_LUX=100"});
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], "lux = 100 \r\n") << "pass " << i;
}

INSTANTIATE_TEST_SUITE_P(TenPercentSlowToFast, PiSimSensorClock, ::testing::Values("-100000", "0", "100000"));

// The bus stays within the sensor's 400 kHz on the core clock of every Pi:
// 250 MHz (Pi 1, 2, Zero), 400 MHz (Pi 3, Zero 2), 500 and 550 MHz (Pi 4).
class PiSimCoreClock : public ::testing::TestWithParam<const char*> {};

TEST_P(PiSimCoreClock, BusIsNoFasterThanTheSensorAllows) {
  PiSimRun run({std::string("QUILLON_SIM_CORE_CLOCK_MHZ=") + GetParam(), "QUILLON_SIM_COUNTS=1000,200"});
  ASSERT_TRUE(run.wait_for_pass_lines(1));
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kStart.size()), kStart);
  EXPECT_EQ(result.err, "") << "the simulated controller's complaint";
}

INSTANTIATE_TEST_SUITE_P(EveryPi, PiSimCoreClock, ::testing::Values("250", "400", "500", "550"));

// The simulated controller's own check, against a divider that is too small
// for the fast boards.
TEST(PiSimCoreClock, SimulatorReportsABusAboveTheSensorsLimit) {
  PiSimRun run({"QUILLON_SIM_CORE_CLOCK_MHZ=1000", "QUILLON_SIM_COUNTS=1000,200"});
  ASSERT_TRUE(run.wait_for_pass_lines(1));
  const ChildResult result = run.stop();
  EXPECT_EQ(result.err,
            "bcm2835 simulator: I2C clock 727 kHz (core clock 1000 MHz / divider 1376) is faster than the sensor's "
            "400 kHz\n");
}

// The simulator's settings: a malformed value ends the run with status 2 and
// names the variable before the program prints anything.
class PiSimMalformedSetting : public ::testing::TestWithParam<const char*> {};

TEST_P(PiSimMalformedSetting, EndsWithStatus2AndNamesTheVariable) {
  const std::string setting = GetParam();
  const ChildResult result = run_to_end({QUILLON_PI_SIM_BINARY}, {setting}, kEndTimeout);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(setting.substr(0, setting.find('='))), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PiSimMalformedSetting,
    ::testing::Values("QUILLON_SIM_COUNTS=abc", "QUILLON_SIM_COUNTS=1000", "QUILLON_SIM_COUNTS=70000,1",
                      "QUILLON_SIM_COUNTS=1,-2", "QUILLON_SIM_COUNTS= 1,2", "QUILLON_SIM_LUX=-1", "QUILLON_SIM_LUX=dim",
                      "QUILLON_SIM_ID=0x100", "QUILLON_SIM_ID=", "QUILLON_SIM_FAULT_AT=0", "QUILLON_SIM_FAULT_AT=1,,2",
                      "QUILLON_SIM_FAULT_AT=x", "QUILLON_SIM_TIME_SCALE=0", "QUILLON_SIM_TIME_SCALE=-1",
                      "QUILLON_SIM_TIME_SCALE=nan", "QUILLON_SIM_UNPLUG=3", "QUILLON_SIM_UNPLUG=4,3",
                      "QUILLON_SIM_UNPLUG=1,2,2,3", "QUILLON_SIM_UNPLUG=x,1", "QUILLON_SIM_NO_SENSOR=yes",
                      "QUILLON_SIM_BEGIN_FAIL=2", "QUILLON_SIM_TRACE=/nonexistent-folder/trace",
                      "QUILLON_SIM_CORE_CLOCK_MHZ=0", "QUILLON_SIM_CORE_CLOCK_MHZ=fast",
                      "QUILLON_SIM_SENSOR_CLOCK_PPM=300000", "QUILLON_SIM_SENSOR_CLOCK_PPM=slow"));

}  // namespace
}  // namespace quillon::test
