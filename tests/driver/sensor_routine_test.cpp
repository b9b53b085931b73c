// The programs' routine around the driver, run by the measuring pass they all
// run: set-up, the verdict of each pass, and a new set-up after any failed
// transfer. Built once per binding.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "TSL2581.h"
#include "measuring_pass.h"
#include "recording_device.h"
#include "recording_platform.h"
#include "sensor_routine.h"

using quillon::test::BusOp;
using quillon::test::RecordingDevice;
using quillon::test::RecordingPlatform;

namespace {

RecordingDevice& dev() { return RecordingDevice::instance(); }

// The first integration after ADC_EN: 148 cycles of about 2.7 ms (399.6 ms),
// waited for with one part in eight to spare for the chip's oscillator.
constexpr uint32_t kFirstIntegrationMs = 450;

// Runs what the programs run, the set-up line and set-up, then `passes`
// measuring passes, with the channels reading `ch0`, `ch1` in each, and
// writes it down (recording_platform.h). Zero counts have CONTROL read after
// them, which gives `control`. With `write_thresholds` the interrupt step
// writes them, as the firmware's does.
std::string run_loop(int passes, uint16_t ch0 = 1000, uint16_t ch1 = 200, uint8_t control = 0x13,
                     bool write_thresholds = false) {
  for (int i = 0; i < passes; ++i) {
    dev().script_counts(ch0, ch1);
    if (ch0 == 0 && ch1 == 0) dev().script_read(0xC0, control);
  }
  RecordingPlatform platform;
  if (write_thresholds) platform.interrupt = [] { SET_Interrupt_Threshold(2000, 50000); };
  platform.announce_set_up();
  tsl2581::set_up_sensor(platform);
  for (int i = 0; i < passes; ++i) tsl2581::measuring_pass(platform);
  for (uint32_t ms : platform.set_up_waits) EXPECT_EQ(ms, kFirstIntegrationMs);
  return platform.log;
}

class SensorRoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev().reset();
    // A pass that ended clean leaves nothing behind from an earlier test.
    (void)tsl2581_after_pass();
    dev().reset();
  }
};

TEST_F(SensorRoutineTest, SetUpIsTheDriversSequenceThenTheFirstIntegration) {
  EXPECT_EQ(tsl2581_set_up(), kFirstIntegrationMs);
  const std::vector<BusOp> expected = {BusOp::write(0x80, 0x01), BusOp::wait(2000),        BusOp::write(0x81, 0x6C),
                                       BusOp::write(0x80, 0x03), BusOp::write(0x82, 0x18), BusOp::write(0x87, 0x02)};
  EXPECT_EQ(dev().ops(), expected);
}

// Transfers count from 0 across the run: a set-up is five writes, a pass
// four reads.
struct FaultCase {
  const char* name;
  std::vector<std::size_t> failing;
  std::string log;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SensorRoutineFaults : public SensorRoutineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SensorRoutineFaults, EveryFaultIsFollowedByASetUpUntilOneSucceeds) {
  for (std::size_t n : GetParam().failing) dev().fail_transfer(n);
  EXPECT_EQ(run_loop(3), GetParam().log);
  EXPECT_TRUE(dev().all_used());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SensorRoutineFaults,
    ::testing::Values(
        FaultCase{"Clean", {}, "init set-up wait lux pause lux pause lux pause "},
        FaultCase{"PowerOnWrite", {0}, "init set-up not-responding set-up wait lux pause lux pause "},
        FaultCase{"AdcEnableWrite", {2}, "init set-up not-responding set-up wait lux pause lux pause "},
        FaultCase{"GainWrite", {4}, "init set-up not-responding set-up wait lux pause lux pause "},
        // The retry fails too: no second set-up line, and no wait for an
        // integration that was never started.
        FaultCase{
            "SetUpTwice", {1, 5 + 4 + 3}, "init set-up not-responding set-up not-responding set-up wait lux pause "},
        FaultCase{"ChannelRead", {5 + 4 + 1}, "init set-up wait lux pause not-responding init set-up wait lux pause "},
        FaultCase{
            "LastReadOfFirstPass", {5 + 3}, "init set-up wait not-responding init set-up wait lux pause lux pause "}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// A refused write after the pass's line (thresholds, re-arm) counts too: the
// sensor may have lost its configuration with its supply.
TEST_F(SensorRoutineTest, AWriteRefusedAfterTheVerdictStillCallsForASetUp) {
  dev().fail_transfer(5 + 4);  // the interrupt step's first threshold write
  EXPECT_EQ(run_loop(1, 1000, 200, 0x13, true), "init set-up wait lux init set-up wait ");
  EXPECT_TRUE(dev().all_used());
}

// A chip that lost its supply while the bus was idle answers every read,
// powered down with both channels at 0: only CONTROL tells it from a dark
// scene, so it is read after a pass of zeros, and only then.
struct ZeroCountsCase {
  const char* name;
  uint8_t control;
  bool control_refused;
  std::string log;
};

void PrintTo(const ZeroCountsCase& c, std::ostream* os) { *os << c.name; }

class SensorRoutineZeroCounts : public SensorRoutineTest, public ::testing::WithParamInterface<ZeroCountsCase> {};

TEST_P(SensorRoutineZeroCounts, ControlTellsDarknessFromALostSetUp) {
  if (GetParam().control_refused) dev().fail_transfer(5 + 4);  // the read after the channels
  EXPECT_EQ(run_loop(1, 0, 0, GetParam().control), GetParam().log);
  EXPECT_TRUE(dev().all_used());
}

INSTANTIATE_TEST_SUITE_P(
    Control, SensorRoutineZeroCounts,
    ::testing::Values(
        ZeroCountsCase{"DarkAndIntegrating", 0x13, false, "init set-up wait lux pause "},
        ZeroCountsCase{"DarkBeforeTheFirstValidIntegration", 0x03, false, "init set-up wait lux pause "},
        ZeroCountsCase{"PowerOnState", 0x00, false, "init set-up wait not-responding init set-up wait "},
        ZeroCountsCase{"PoweredButAdcOff", 0x01, false, "init set-up wait not-responding init set-up wait "},
        ZeroCountsCase{"ControlReadRefused", 0x13, true, "init set-up wait not-responding init set-up wait "}),
    [](const ::testing::TestParamInfo<ZeroCountsCase>& p) { return std::string(p.param.name); });

// The set-up that follows brings the readings back; counts from the light
// never cost the extra read (all_used: no unscripted read).
TEST_F(SensorRoutineTest, ASensorFoundPoweredDownIsSetUpAgainBeforeTheNextPass) {
  EXPECT_EQ(run_loop(1, 0, 0, 0x00), "init set-up wait not-responding init set-up wait ");
  EXPECT_TRUE(dev().all_used());
  dev().reset();
  EXPECT_EQ(run_loop(2), "init set-up wait lux pause lux pause ");
  EXPECT_TRUE(dev().all_used());
}

// A failed read returns 0 for its byte, so a saturated scene can still show a
// full-scale channel: the fault must win, or the line would blame the light.
TEST_F(SensorRoutineTest, ABusFaultOutranksSaturation) {
  dev().fail_transfer(5);  // channel 0's low byte; channel 1 still reads 65535
  EXPECT_EQ(run_loop(2, 65535, 65535), "init set-up wait not-responding init set-up wait saturated pause ");
}

}  // namespace
