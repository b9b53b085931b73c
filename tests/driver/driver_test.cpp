// Byte transcripts of the driver's operations and its lux results, through a
// recording device layer. Built once per binding (Raspberry Pi, microcontroller).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "TSL2581.h"
#include "lux_reference.h"
#include "recording_device.h"

using quillon::test::BusOp;
using quillon::test::RecordingDevice;

namespace {

#if TSL2581_FIRMWARE
// The two bindings name their start-up differently; the shared tests call this wrapper so that one
// expected transcript covers both builds.
void init_sensor() { I2C_DEV_init(); }
#else
void init_sensor() { Init_TSL2581(); }
#endif

// The fake device functions reach the same singleton recorder, so operations and scripted reads
// would leak between tests without the reset. Teardown then fails a test that left a scripted read
// unconsumed or made the recorder note a surprise.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { dev().reset(); }
  void TearDown() override {
    EXPECT_TRUE(dev().all_used()) << (dev().surprises().empty() ? "scripted reads left over" : dev().surprises()[0]);
#if TSL2581_FIRMWARE
    // Checked in the firmware build only: the Pi device layer takes no device address, and its
    // fake records 0 for it.
    for (const BusOp& op : dev().ops()) {
      if (op.kind == BusOp::Kind::Write) {
        EXPECT_EQ(op.device, 0x72) << op;
      }
    }
#endif
  }
  static RecordingDevice& dev() { return RecordingDevice::instance(); }
  // The counts must be scripted first, because calculateLux fetches both channels through the
  // recorder itself.
  static uint32_t lux_for(uint16_t gain, uint16_t cycles, uint16_t ch0, uint16_t ch1) {
    dev().script_counts(ch0, ch1);
    return calculateLux(gain, cycles);
  }
};

TEST_F(DriverTest, InitialisationPowersUpWaitsThenConfigures) {
  init_sensor();
  // The wait is recorded in the same list as the writes, so comparing whole lists also fixes where
  // the pause falls.
  const std::vector<BusOp> expected = {BusOp::write(0x80, 0x01), BusOp::wait(2000),        BusOp::write(0x81, 0x6C),
                                       BusOp::write(0x80, 0x03), BusOp::write(0x82, 0x18), BusOp::write(0x87, 0x02)};
  EXPECT_EQ(dev().ops(), expected);
}

TEST_F(DriverTest, ThresholdsGoLowBeforeHighAndLowByteFirst) {
  struct Case {
    uint16_t min, max;
    uint8_t bytes[4];
  };
  // 2000 is 0x07D0, so D0 then 07; 50000 is 0xC350, so 50 then C3. The second pair straddles a
  // byte boundary, where swapped bytes would give very different values.
  for (const Case& c : {Case{2000, 50000, {0xD0, 0x07, 0x50, 0xC3}}, Case{0x00FF, 0x0100, {0xFF, 0x00, 0x00, 0x01}}}) {
    dev().reset();
    SET_Interrupt_Threshold(c.min, c.max);
    const std::vector<BusOp> expected = {BusOp::write(0x83, c.bytes[0]), BusOp::write(0x84, c.bytes[1]),
                                         BusOp::write(0x85, c.bytes[2]), BusOp::write(0x86, c.bytes[3])};
    EXPECT_EQ(dev().ops(), expected) << c.min << "/" << c.max;
  }
}

TEST_F(DriverTest, ReArmClearsTheInterruptThenEnablesTheAdc) {
  Reload_register();
  const std::vector<BusOp> expected = {BusOp::write(0xE1, 0x18), BusOp::write(0x80, 0x03)};
  EXPECT_EQ(dev().ops(), expected);
}

TEST_F(DriverTest, ChannelReadAssemblesLowByteFirstInRegisterOrder) {
  struct Case {
    uint8_t bytes[4];
    uint16_t ch0, ch1;
  };
  for (const Case& c : {Case{{0x34, 0x12, 0xCD, 0xAB}, 0x1234, 0xABCD}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, 65535, 65535},
                        Case{{0, 0, 0, 0}, 0, 0}, Case{{0x00, 0x01, 0x01, 0x00}, 256, 1}}) {
    dev().reset();
    // Channel 0 comes from commands 0xD4 and 0xD5, channel 1 from 0xD6 and 0xD7.
    for (int i = 0; i < 4; ++i) dev().script_read(static_cast<uint8_t>(0xD4 + i), c.bytes[i]);
    Read_Channel();
    EXPECT_EQ(Channel_0, c.ch0);
    EXPECT_EQ(Channel_1, c.ch1);
    EXPECT_TRUE(dev().all_used());
  }
  // Counts the last case alone, since each pass resets the recorder.
  EXPECT_EQ(dev().ops().size(), 4u);  // one register read per byte, no writes
}

#if !TSL2581_FIRMWARE
TEST_F(DriverTest, ReadIdReturnsTheByteUnmasked) {
  dev().script_read(0xD2, 0x9B);
  EXPECT_EQ(Read_ID(), 0x9B);
}
#endif

// Worked values of the lux formula: every intermediate was derived by hand.
struct LuxCase {
  uint16_t gain, cycles, ch0, ch1;
  uint32_t lux;
};

// At gain index 0 and 148 cycles, 1000/200 gives (1000 * 8520 - 200 * 15729) / 65536 = 82.0. In
// the bound rows a segment ends at 154/512 of 1024 = 308, so 309 already uses the next one; past
// 552 the result is 0.
constexpr LuxCase kWorkedValues[] = {
    {2, 148, 1000, 200, 5},
    {0, 148, 1000, 200, 82},
    {1, 148, 1000, 200, 10},
    {3, 148, 1000, 200, 1},
    {2, 100, 1000, 200, 8},
    {2, 148, 40000, 12000, 145},
    {2, 148, 40000, 14000, 101},
    {2, 148, 40000, 16000, 65},
    {2, 148, 40000, 21000, 24},
    {2, 148, 40000, 22000, 0},
    {2, 148, 65535, 65535, 0},
    {2, 148, 65535, 0, 532},
    {0, 148, 65535, 0, 8520},
    {2, 148, 15, 0, 0},
    // Segment bounds: at index 0 with Channel_0 = 1024, ratio1 equals Channel_1.
    {0, 148, 1024, 308, 59},
    {0, 148, 1024, 309, 59},
    {0, 148, 1024, 390, 30},
    {0, 148, 1024, 391, 30},
    {0, 148, 1024, 460, 18},
    {0, 148, 1024, 461, 17},
    {0, 148, 1024, 552, 8},
    {0, 148, 1024, 553, 0},
    // Defined results outside the formula: unknown gain, no integration time,
    // more IR than light, and a scale so large the result is clamped.
    {4, 148, 1000, 200, 0},
    {0xFFFF, 148, 1000, 200, 0},
    {2, 0, 1000, 200, 0},
    {2, 148, 0, 500, 0},
    {0, 1, 65535, 0, 65535},
    {0, 100, 65535, 0, 12609},
};

TEST_F(DriverTest, LuxMatchesTheWorkedValues) {
  for (const LuxCase& c : kWorkedValues) {
    EXPECT_EQ(lux_for(c.gain, c.cycles, c.ch0, c.ch1), c.lux)
        << "gain " << c.gain << " cycles " << c.cycles << " counts " << c.ch0 << "/" << c.ch1;
    // Holds for the rows with a defined zero result too: an unknown gain or zero cycles must still
    // read and store both channels.
    EXPECT_EQ(Channel_0, c.ch0);
    EXPECT_EQ(Channel_1, c.ch1);
  }
}

TEST_F(DriverTest, EachLuxCallReadsBothChannelsOnce) {
  lux_for(2, 148, 1000, 200);
  ASSERT_EQ(dev().ops().size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dev().ops()[static_cast<size_t>(i)].command, 0xD4 + i);
}

// The integer formula against real numbers at the programs' settings (gain
// index 2: counts / 16). Points near a segment bound are skipped: there the
// integer ratio may pick the neighbouring segment.
TEST_F(DriverTest, LuxStaysWithinOneOfTheRealNumberFormula) {
  const double bounds[] = {154.0 / 512, 195.0 / 512, 230.0 / 512, 276.0 / 512};
  double worst = 0;
  int compared = 0;
  // The counter is 32 bits wide because a 16-bit one could never exceed 65535 and the loop would
  // not end. Starting at 16 keeps s0 at 1 or more, so the ratio never divides by zero.
  for (uint32_t ch0 = 16; ch0 <= 65535; ch0 += 131) {
    for (uint32_t permille = 0; permille <= 700; permille += 7) {
      // At most 700/1000 of 65535, about 45874, so the cast loses nothing.
      const auto ch1 = static_cast<uint16_t>(ch0 * permille / 1000);
      const double s0 = ch0 / 16.0, s1 = ch1 / 16.0, r = s1 / s0;
      bool near_bound = false;
      for (double bound : bounds) near_bound |= std::fabs(r - bound) < 0.02;
      // The s0 limit drops only the row at 16 counts; the next, 147, already scales to about 9.2.
      if (near_bound || s0 < 2) continue;
      const double reference = quillon::test::real_lux(2, 148, ch0, ch1);
      const double diff = std::fabs(static_cast<double>(lux_for(2, 148, static_cast<uint16_t>(ch0), ch1)) - reference);
      worst = std::max(worst, diff);
      ++compared;
    }
  }
  std::printf("lux sweep: %d points, largest difference from the real-number formula %.3f lux\n", compared, worst);
  RecordProperty("max_difference_lux", std::to_string(worst));
  EXPECT_LT(worst, 1.0);
  // Guards against a sweep that skips nearly everything and passes with worst still near 0; the
  // grid has 501 x 101 points before skipping.
  EXPECT_GT(compared, 10000);
}

}  // namespace
