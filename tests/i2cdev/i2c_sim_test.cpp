// The real quillon-i2c on the simulated i2c-dev interface: console bytes,
// the messages and statuses of a bus device that cannot be used, the
// transfers on the bus (the register traffic of quillon-pi), refused
// addresses and bytes, a sensor unplugged for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "i2c_sim_run.h"

namespace quillon::test {
namespace {

const std::string kLux5 = "lux = 5 \r\n";

TEST(I2cSimStart, PrintsTheBusDeviceIdAndSetUpLinesFirst) {
  I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200"});
  ASSERT_TRUE(run.wait_for_pass_lines(2));
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kI2cStart.size() + kLux5.size()), kI2cStart + kLux5);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
}

// The bus device cannot be used: the reason and what to do on standard
// error, nothing on standard output, status 1, the device closed again.
struct StartFailure {
  const char* setting;
  std::string message;
  std::vector<std::string> trace;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.setting; }

class I2cSimStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(I2cSimStartFailure, SaysWhyOnStandardErrorAndEndsWithStatus1) {
  ScratchDir dir;
  const std::string trace = dir.file("trace");
  const ChildResult result = run_i2c_to_end({GetParam().setting, "QUILLON_SIM_TRACE=" + trace});
  EXPECT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "quillon-i2c: " + GetParam().message + "\n");
  EXPECT_EQ(read_lines(trace), GetParam().trace);
}

const std::string kBus = kI2cBus;
const std::string kOpened = "open " + kBus + " -> 0";
INSTANTIATE_TEST_SUITE_P(
    Reasons, I2cSimStartFailure,
    ::testing::Values(StartFailure{"QUILLON_SIM_OPEN_ERRNO=ENOENT",
                                   "cannot open " + kBus + ": No such file or directory; enable I2C with raspi-config",
                                   {"open " + kBus + " -> ENOENT"}},
                      StartFailure{"QUILLON_SIM_OPEN_ERRNO=EACCES",
                                   "cannot open " + kBus + ": Permission denied; add yourself to the i2c group",
                                   {"open " + kBus + " -> EACCES"}},
                      // Any other reason: the system's text alone.
                      StartFailure{"QUILLON_SIM_OPEN_ERRNO=ENODEV",
                                   "cannot open " + kBus + ": No such device",
                                   {"open " + kBus + " -> ENODEV"}},
                      StartFailure{
                          "QUILLON_SIM_ADDRESS_BUSY=1",
                          "cannot use address 0x39 on " + kBus + ": Device or resource busy; a kernel driver holds it",
                          {kOpened, "ioctl I2C_FUNCS -> 0", "ioctl I2C_SLAVE 39 -> EBUSY", "close"}},
                      StartFailure{"QUILLON_SIM_SMBUS_ONLY=1",
                                   "no plain I2C transfers (I2C_RDWR) on " + kBus + ": Operation not supported",
                                   {kOpened, "ioctl I2C_FUNCS -> 0", "close"}}),
    [](const ::testing::TestParamInfo<StartFailure>& c) {
      const std::string s = c.param.setting;
      return s.substr(12, s.find('=') - 12) + "_" + s.substr(s.find('=') + 1);
    });

TEST(I2cSimBus, TranscriptOfStartSetUpAndTwoPasses) {
  I2cSimRun run({"QUILLON_SIM_COUNTS=4660,43981"});  // 0x1234, 0xABCD
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  run.stop();
  const std::vector<std::string> pass = {"ioctl I2C_RDWR w39 D4 r39 34 -> 2", "ioctl I2C_RDWR w39 D5 r39 12 -> 2",
                                         "ioctl I2C_RDWR w39 D6 r39 CD -> 2", "ioctl I2C_RDWR w39 D7 r39 AB -> 2",
                                         "pause 500"};
  std::vector<std::string> expected = {kOpened,
                                       "ioctl I2C_FUNCS -> 0",
                                       "ioctl I2C_SLAVE 39 -> 0",
                                       "ioctl I2C_RDWR w39 D2 r39 9B -> 2",  // ID before power-up
                                       "write 80 01 -> 2",
                                       "pause 2000",
                                       "write 81 6C -> 2",
                                       "write 80 03 -> 2",
                                       "write 82 18 -> 2",
                                       "write 87 02 -> 2",
                                       "pause 450"};
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), pass.begin(), pass.end());
  const std::vector<std::string> trace = run.trace();
  ASSERT_GE(trace.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(trace[i], expected[i]) << "trace line " << i;
  EXPECT_EQ(trace.back(), "close");
}

// Register operations of a trace: "write 80 01", "read D4 = 34", "wait 500".
std::vector<std::string> pi_register_traffic(const std::vector<std::string>& trace) {
  static const std::regex write("bcm2835_i2c_write ([0-9A-F]{2}) ([0-9A-F]{2}) -> 0");
  static const std::regex command("bcm2835_i2c_write ([0-9A-F]{2}) -> 0");
  static const std::regex read("bcm2835_i2c_read ([0-9A-F]{2}) -> 0");
  static const std::regex wait("bcm2835_delay ([0-9]+)");
  std::vector<std::string> ops;
  std::smatch m;
  std::smatch data;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (std::regex_match(trace[i], m, write)) {
      ops.push_back("write " + m[1].str() + " " + m[2].str());
    } else if (std::regex_match(trace[i], m, command) && i + 1 < trace.size() &&
               std::regex_match(trace[i + 1], data, read)) {
      ops.push_back("read " + m[1].str() + " = " + data[1].str());
      ++i;
    } else if (std::regex_match(trace[i], m, wait)) {
      ops.push_back("wait " + m[1].str());
    }
  }
  return ops;
}

std::vector<std::string> i2c_register_traffic(const std::vector<std::string>& trace) {
  static const std::regex write("write ([0-9A-F]{2}) ([0-9A-F]{2}) -> 2");
  static const std::regex read("ioctl I2C_RDWR w39 ([0-9A-F]{2}) r39 ([0-9A-F]{2}) -> 2");
  static const std::regex wait("pause ([0-9]+)");
  std::vector<std::string> ops;
  std::smatch m;
  for (const std::string& line : trace) {
    if (std::regex_match(line, m, write)) {
      ops.push_back("write " + m[1].str() + " " + m[2].str());
    } else if (std::regex_match(line, m, read)) {
      ops.push_back("read " + m[1].str() + " = " + m[2].str());
    } else if (std::regex_match(line, m, wait)) {
      ops.push_back("wait " + m[1].str());
    }
  }
  return ops;
}

// Both programs, the same scene: the same register writes, reads and waits,
// in the same order, through the ID read, the set-up and three passes.
TEST(I2cSimBus, RegisterTrafficIsQuillonPis) {
  const std::vector<std::string> scene = {"QUILLON_SIM_COUNTS=4660,43981", "QUILLON_SIM_ID=0x8A"};
  I2cSimRun i2c(scene);
  PiSimRun pi(scene);
  ASSERT_TRUE(i2c.wait_for_pass_lines(4));
  ASSERT_TRUE(pi.wait_for_pass_lines(4));
  i2c.stop();
  pi.stop();
  constexpr std::size_t kOps = 1 + 5 + 2 + 3 * (4 + 1);  // ID, set-up writes and waits, three passes
  const std::vector<std::string> from_i2c = i2c_register_traffic(i2c.trace());
  const std::vector<std::string> from_pi = pi_register_traffic(pi.trace());
  ASSERT_GE(from_i2c.size(), kOps);
  ASSERT_GE(from_pi.size(), kOps);
  for (std::size_t i = 0; i < kOps; ++i) EXPECT_EQ(from_i2c[i], from_pi[i]) << "operation " << i;
  EXPECT_EQ(from_i2c.front(), "read D2 = 8A");
}

TEST(I2cSimCounts, LuxAndSaturationLinesAreQuillonPis) {
  const struct {
    const char* counts;
    const char* line;
  } cases[] = {{"40000,12000", "lux = 145 \r\n"}, {"65534,0", "lux = 532 \r\n"}, {"0,65535", kSaturatedLine}};
  for (const auto& c : cases) {
    I2cSimRun run({std::string("QUILLON_SIM_COUNTS=") + c.counts});
    ASSERT_TRUE(run.wait_for_pass_lines(2)) << c.counts;
    const std::vector<std::string> lines = run.pass_lines();
    run.stop();
    EXPECT_EQ(lines[0], c.line) << c.counts;
    EXPECT_EQ(lines[1], c.line) << c.counts;
  }
}

TEST(I2cSimFaults, AbsentSensorIsReportedOnTheIdLineAndEveryPass) {
  I2cSimRun run({"QUILLON_SIM_NO_SENSOR=1"});
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  const ChildResult result = run.stop();
  const std::string start = kI2cStartLine + kIdFailedLine + kSetupLine;
  ASSERT_EQ(result.out.substr(0, start.size()), start);
  const std::size_t stop_size = std::string(kStopLine).size();
  ASSERT_GE(result.out.size(), start.size() + stop_size);
  const std::string passes = result.out.substr(start.size(), result.out.size() - start.size() - stop_size);
  for (const auto& line : split_pass_lines(passes)) EXPECT_EQ(line, kNotRespondingLine);
  EXPECT_EQ(result.out.substr(result.out.size() - stop_size), kStopLine);
  // Every address refused, as the kernel reports a NACK: ENXIO.
  const std::vector<std::string> trace = run.trace();
  ASSERT_GT(trace.size(), 4u);
  EXPECT_EQ(trace[3], "ioctl I2C_RDWR w39 D2 r39 -> ENXIO");
  EXPECT_EQ(trace[4], "write 80 01 -> ENXIO");
}

// Transfers are numbered from 1: the ID read is 1 (one I2C_RDWR), the set-up
// writes 2 to 6, and pass k (from 0) takes the four reads from 7 + 4k until
// a pass with a failed transfer; the five writes of a new set-up follow it.
struct FaultCase {
  std::vector<std::string> settings;
  std::vector<std::string> lines;  // after the start lines
  std::string refused;             // the trace line of the refused transfer
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  for (const auto& s : c.settings) *os << s << " ";
}

class I2cSimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(I2cSimFault, ThePassWithTheRefusedTransferReportsItAndASetUpFollows) {
  std::vector<std::string> settings = {"QUILLON_SIM_COUNTS=1000,200"};
  settings.insert(settings.end(), GetParam().settings.begin(), GetParam().settings.end());
  I2cSimRun run(settings);
  const auto& expected = GetParam().lines;
  ASSERT_TRUE(run.wait_for_pass_lines(expected.size()));
  const std::vector<std::string> lines = run.pass_lines();
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kI2cStart.size()), kI2cStart);
  EXPECT_EQ(result.status, 0);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  const std::vector<std::string> trace = run.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), GetParam().refused), 1) << GetParam().refused;
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, I2cSimFault,
    ::testing::Values(
        // A refused set-up write: the first pass reports it, the set-up runs
        // again and holds.
        FaultCase{{"QUILLON_SIM_FAULT_AT=2"}, {kNotRespondingLine, kLux5, kLux5}, "write 80 01 -> ENXIO"},
        // The sensor refuses the value 0x03 (ADC on): without the new set-up
        // it would never integrate.
        FaultCase{{"QUILLON_SIM_BYTE_FAULT_AT=4"}, {kNotRespondingLine, kLux5, kLux5}, "write 80 03 -> EREMOTEIO"},
        // A refused channel read: that pass, then the set-up line again.
        FaultCase{{"QUILLON_SIM_FAULT_AT=11"},
                  {kLux5, kNotRespondingLine, kSetupLine, kLux5, kLux5},
                  "ioctl I2C_RDWR w39 D4 r39 -> ENXIO"},
        FaultCase{{"QUILLON_SIM_BYTE_FAULT_AT=14"},
                  {kLux5, kNotRespondingLine, kSetupLine, kLux5},
                  "ioctl I2C_RDWR w39 D7 r39 -> EREMOTEIO"},
        // Whatever errno the adapter driver gives for the refusal.
        FaultCase{{"QUILLON_SIM_FAULT_AT=11", "QUILLON_SIM_FAULT_ERRNO=EIO"},
                  {kLux5, kNotRespondingLine, kSetupLine, kLux5},
                  "ioctl I2C_RDWR w39 D4 r39 -> EIO"},
        FaultCase{{"QUILLON_SIM_FAULT_AT=11", "QUILLON_SIM_FAULT_ERRNO=EREMOTEIO"},
                  {kLux5, kNotRespondingLine, kSetupLine, kLux5},
                  "ioctl I2C_RDWR w39 D4 r39 -> EREMOTEIO"},
        FaultCase{{"QUILLON_SIM_BYTE_FAULT_AT=3", "QUILLON_SIM_FAULT_ERRNO=ETIMEDOUT"},
                  {kNotRespondingLine, kLux5},
                  "write 81 6C -> ETIMEDOUT"},
        // 16 is the new set-up's second write: that set-up fails as well and
        // is run once more, without a second set-up line.
        FaultCase{{"QUILLON_SIM_FAULT_AT=11,16"},
                  {kLux5, kNotRespondingLine, kSetupLine, kNotRespondingLine, kLux5, kLux5},
                  "write 81 6C -> ENXIO"}));

// With standard output closed (`>&-`) the bus device must not take fd 1, or
// every console line would reach the sensor as I2C data: /dev/null takes it,
// the bus carries register traffic only, and a stop ends the run as usual.
// (The simulator opens its trace file just before the bus device, so that
// file is what would take fd 1 here and collect the lines.)
TEST(I2cSimStart, WithStandardOutputClosedTheBusCarriesRegisterTrafficOnly) {
  I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200"}, {}, ">&-");
  ASSERT_TRUE(
      run.child().wait_until([&] { return count_lines_starting(run.trace(), "pause 500") >= 2; }, kStartTimeout))
      << run.child().err();
  const ChildResult result = run.stop();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.describe();
  static const std::regex register_write("write [0-9A-F]{2} [0-9A-F]{2} -> 2");
  for (const std::string& line : run.trace()) {
    if (line.rfind("write ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, register_write)) << line;
    }
    EXPECT_EQ(line.find("lux"), std::string::npos) << line;
    EXPECT_EQ(line.find("init success"), std::string::npos) << line;
  }
}

TEST(I2cSimFaults, ARefusedIdReadPrintsTheFailureInPlaceOfTheId) {
  I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_BYTE_FAULT_AT=1"});
  ASSERT_TRUE(run.wait_for_pass_lines(1));
  const ChildResult result = run.stop();
  const std::string start = kI2cStartLine + kIdFailedLine + kSetupLine + kLux5;
  EXPECT_EQ(result.out.substr(0, start.size()), start);
}

// The sensor loses its supply for a second of sensor time and comes back in
// its power-on state: the passes while it is away report it, a new set-up
// brings the scene's value back; no line shows a value it did not measure.
TEST(I2cSimFaults, ASensorUnpluggedForAWhileIsSetUpAgain) {
  I2cSimRun run({"QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_UNPLUG=3,4"});
  constexpr std::size_t kLines = 16;
  ASSERT_TRUE(run.wait_for_pass_lines(kLines));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  expect_recovered_after_unplug(lines, kLux5);
}

// The sensor's clock follows the program's pauses, not the wall clock: a
// scene with a ramp, a step and a power loss gives the same lines and the
// same transfers however fast the pauses pass.
TEST(I2cSimScene, TheLinesAndTheTransfersDoNotDependOnTheTimeScale) {
  auto run_at = [](const char* scale) {
    I2cSimRun run({"QUILLON_SIM_LUX=40", "QUILLON_SIM_LUX_AT=5.4:~250,6:7", "QUILLON_SIM_UNPLUG=3,4", scale});
    return record_scene(run, 14);
  };
  const SceneRecord fast = run_at("QUILLON_SIM_TIME_SCALE=0.001");
  const SceneRecord slow = run_at("QUILLON_SIM_TIME_SCALE=0.02");
  ASSERT_EQ(fast.lines.size(), 14U);
  EXPECT_NE(std::find(fast.lines.begin(), fast.lines.end(), kNotRespondingLine), fast.lines.end());
  expect_same_scene(fast, slow);
}

// A sensor that lost its supply while the bus was idle reads 0 without a
// failed transfer: the program finds it powered down and sets it up again.
class I2cSimIdleUnplug : public ::testing::TestWithParam<IdleUnplugCase> {};

TEST_P(I2cSimIdleUnplug, APassWithinTwoOfTheReturnReportsItAndASetUpFollows) {
  I2cSimRun run(GetParam().settings);
  ASSERT_TRUE(run.wait_for_pass_lines(kIdleUnplugLines));
  const std::vector<std::string> lines = run.pass_lines();
  run.stop();
  expect_set_up_again_after_idle_unplug(lines, "lux = 100 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, I2cSimIdleUnplug, ::testing::ValuesIn(kIdleUnplugCases),
                         [](const ::testing::TestParamInfo<IdleUnplugCase>& p) { return std::string(p.param.name); });

class I2cSimMalformedSetting : public ::testing::TestWithParam<const char*> {};

TEST_P(I2cSimMalformedSetting, EndsWithStatus2AndNamesTheVariable) {
  const std::string setting = GetParam();
  const ChildResult result = run_i2c_to_end({setting});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(setting.substr(0, setting.find('='))), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Values, I2cSimMalformedSetting,
                         ::testing::Values("QUILLON_SIM_OPEN_ERRNO=ENOPE", "QUILLON_SIM_FAULT_ERRNO=5",
                                           "QUILLON_SIM_BYTE_FAULT_AT=0", "QUILLON_SIM_ADDRESS_BUSY=yes",
                                           "QUILLON_SIM_COUNTS=70000,1", "QUILLON_SIM_INIT_FAIL=1",
                                           "QUILLON_SIM_ADAPTER=i2c-gpio", "QUILLON_SIM_CORE_CLOCK_MHZ=400"));

}  // namespace
}  // namespace quillon::test
