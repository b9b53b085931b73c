// Auto-range in the programs' routine, through the recording device layer:
// the steps' bytes and waits, the gain and cycles calculateLux gets, the
// verdicts, and the step rule under every steady light.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TSL2581.h"
#include "measuring_pass.h"
#include "recording_device.h"
#include "recording_platform.h"
#include "sensor_routine.h"
#include "tsl2581_lux.h"
#include "tsl2581_range.h"

using quillon::test::BusOp;
using quillon::test::RecordingDevice;
using quillon::test::RecordingPlatform;

namespace {

RecordingDevice& dev() { return RecordingDevice::instance(); }

// Counts the model of the chip gives at a setting for `lux` with an IR share
// of a quarter: 1/0.004375 counts a lux at 16x and 148 cycles.
struct Counts {
  uint16_t ch0, ch1;
};
Counts counts_at(const tsl2581::RangeSetting& s, double lux) {
  const double raw = lux / 0.004375 * tsl2581::kGainFactor[s.gain_index] / 16 * s.cycles / 148;
  const double full = tsl2581::full_scale(s.cycles);
  auto count = [full](double v) { return static_cast<uint16_t>(v >= full ? full : std::floor(v + 0.5)); };
  return {count(raw), count(raw / 4)};
}

struct LadderCase {
  const char* name;
  tsl2581::RangeLadder ladder;
};

// Under a steady light, from any setting, the steps run one way only and
// stop within the ladder; where they stop, the reading is below the
// high-water mark unless no less sensitive setting is left.
TEST(RangeRule, ASteadyLightSettlesWithoutTurningBack) {
  const LadderCase cases[] = {{"16x at 148 cycles", tsl2581::make_ladder(2, 148)},
                              {"8x at 100 cycles", tsl2581::make_ladder(1, 100)},
                              {"1x at 255 cycles", tsl2581::make_ladder(0, 255)},
                              {"111x at 40 cycles", tsl2581::make_ladder(3, 40)}};
  for (const LadderCase& c : cases) {
    const tsl2581::RangeLadder& ladder = c.ladder;
    // 0.001 lux to 50000 lux in steps of 7 %.
    for (int n = 0; n < 263; ++n) {
      const double lux = 0.001 * std::pow(1.07, n);
      for (unsigned start = 0; start < ladder.count; ++start) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(lux) + " lux from setting " + std::to_string(start));
        unsigned index = start;
        int direction = 0;
        unsigned steps = 0;
        for (;; ++steps) {
          ASSERT_LE(steps, ladder.count);
          const Counts k = counts_at(ladder.setting[index], lux);
          const tsl2581::RangeStep step = tsl2581::range_step(ladder, index, k.ch0, k.ch1);
          if (step == tsl2581::RangeStep::Stay) {
            if (index + 1 < ladder.count) {
              EXPECT_LT(k.ch0, ladder.high_water);
            }
            break;
          }
          const int d = step == tsl2581::RangeStep::LessSensitive ? 1 : -1;
          ASSERT_TRUE(direction == 0 || direction == d) << "turned back";
          direction = d;
          index = static_cast<unsigned>(static_cast<int>(index) + d);
        }
      }
    }
  }
}

// CONTROL of a chip powered up and integrating, its last integration valid.
constexpr uint8_t kControlRunning = 0x13;

// One measuring pass as the programs run it, written down (recording_platform.h,
// with the lux values). Each reading gets the next of `counts`, the last
// again when they run out; the first reading of both channels at 0 in the
// pass has CONTROL read after it, which gives `control`.
RecordingPlatform run_pass_of(const std::vector<Counts>& counts, uint8_t control = kControlRunning) {
  std::size_t next = 0;
  bool control_scripted = false;
  auto script_reading = [&counts, &next, &control_scripted, control] {
    const Counts c = counts[std::min(next++, counts.size() - 1)];
    dev().script_counts(c.ch0, c.ch1);
    if (c.ch0 == 0 && c.ch1 == 0 && !control_scripted) {
      dev().script_read(0xC0, control);
      control_scripted = true;
    }
  };
  RecordingPlatform platform;
  platform.lux_values = true;
  platform.next_reading = script_reading;
  script_reading();
  tsl2581::measuring_pass(platform);
  platform.next_reading = nullptr;  // its script ends here
  return platform;
}

std::string run_pass(const std::vector<Counts>& counts, uint8_t control = kControlRunning) {
  return run_pass_of(counts, control).log;
}

class RangeRoutine : public ::testing::Test {
 protected:
  // Each test starts at the most sensitive setting, whatever ran before.
  void SetUp() override {
    dev().reset();
    (void)tsl2581_after_pass();
    (void)run_pass({{0, 0}});
    ASSERT_EQ(tsl2581_gain_index(), 3);
    dev().reset();
  }
};

TEST_F(RangeRoutine, ASaturatedPassStepsDownAndMeasuresAgainAtEachSetting) {
  // Saturated at 111x and at 16x, then 30000 counts at 8x.
  EXPECT_EQ(run_pass({{65535, 65535}, {65535, 65535}, {30000, 7500}}),
            "w:450 w:450 lux " + std::to_string(tsl2581::lux_from_counts(1, 148, 30000, 7500)) + " pause ");
  const std::vector<BusOp> step_to_16x = {BusOp::write(0x80, 0x01), BusOp::write(0x81, 0x6C), BusOp::write(0x87, 0x02),
                                          BusOp::write(0x80, 0x03)};
  const std::vector<BusOp>& ops = dev().ops();
  ASSERT_GE(ops.size(), 8U);
  EXPECT_EQ(std::vector<BusOp>(ops.begin() + 4, ops.begin() + 8), step_to_16x);
  EXPECT_EQ(tsl2581_gain_index(), 1);
  EXPECT_EQ(tsl2581_integration_cycles(), 148);
  EXPECT_TRUE(dev().all_used());
}

TEST_F(RangeRoutine, OnlyTheLeastSensitiveSettingReportsSaturation) {
  EXPECT_EQ(run_pass({{65535, 65535}}), "w:450 w:450 w:450 w:195 saturated pause ");
  const std::vector<BusOp> last_step = {BusOp::write(0x80, 0x01), BusOp::write(0x81, 0xC0), BusOp::write(0x87, 0x00),
                                        BusOp::write(0x80, 0x03)};
  const std::vector<BusOp>& ops = dev().ops();
  ASSERT_GE(ops.size(), 4U);
  EXPECT_EQ(std::vector<BusOp>(ops.end() - 8, ops.end() - 4), last_step);
  EXPECT_EQ(tsl2581_integration_cycles(), 64);
  EXPECT_EQ(run_pass({{65535, 65535}}), "saturated pause ");
  // Below the high-water mark there, a value again, at the same setting.
  EXPECT_EQ(run_pass({{50000, 12500}}),
            "lux " + std::to_string(tsl2581::lux_from_counts(0, 64, 50000, 12500)) + " pause ");
}

// Once a pass has stepped down it does not step back up, so a light that
// falls during a pass cannot keep it going.
TEST_F(RangeRoutine, APassThatSteppedDownDoesNotStepBack) {
  EXPECT_EQ(run_pass({{65535, 65535}, {0, 0}}), "w:450 lux 0 pause ");
  EXPECT_EQ(tsl2581_gain_index(), 2);
  EXPECT_EQ(run_pass({{0, 0}}), "w:450 lux 0 pause ");  // the next pass may
  EXPECT_EQ(tsl2581_gain_index(), 3);
}

// At the most sensitive setting a chip that lost its supply reads 0 and asks
// for no step: CONTROL shows it powered down, and the pass reports it so a
// set-up follows. Zeros after a step cannot come from such a chip (the step
// just powered it), so CONTROL is read once a pass at most.
TEST_F(RangeRoutine, ZerosFromAChipThatLostItsSetUpAreAFault) {
  EXPECT_EQ(run_pass({{0, 0}}, 0x00), "not-responding init set-up wait ");
  EXPECT_EQ(tsl2581_gain_index(), 3);
  // The pass's reads and CONTROL, then the set-up at 111x and 148 cycles.
  const std::vector<BusOp> expected = {BusOp::read(0xD4, 0),     BusOp::read(0xD5, 0),     BusOp::read(0xD6, 0),
                                       BusOp::read(0xD7, 0),     BusOp::read(0xC0, 0),     BusOp::write(0x80, 0x01),
                                       BusOp::wait(2000),        BusOp::write(0x81, 0x6C), BusOp::write(0x80, 0x03),
                                       BusOp::write(0x82, 0x18), BusOp::write(0x87, 0x03)};
  EXPECT_EQ(dev().ops(), expected);
  dev().reset();
  EXPECT_EQ(run_pass({{0, 0}}), "lux 0 pause ");
  EXPECT_TRUE(dev().all_used());
}

// After a fault the new set-up programs the setting the light asked for.
TEST_F(RangeRoutine, ASetUpAfterAFaultKeepsTheSetting) {
  (void)run_pass({{65535, 65535}, {30000, 7500}});  // now 16x
  dev().reset();
  dev().fail_transfer(0);
  const RecordingPlatform pass = run_pass_of({{30000, 7500}});
  EXPECT_EQ(pass.log, "not-responding init set-up wait ");
  EXPECT_EQ(pass.set_up_waits, std::vector<uint32_t>{450});
  const std::vector<BusOp> expected = {BusOp::write(0x80, 0x01), BusOp::wait(2000),        BusOp::write(0x81, 0x6C),
                                       BusOp::write(0x80, 0x03), BusOp::write(0x82, 0x18), BusOp::write(0x87, 0x02)};
  const std::vector<BusOp>& ops = dev().ops();
  ASSERT_EQ(ops.size(), 4 + expected.size());  // the pass's reads, then the set-up
  EXPECT_EQ(std::vector<BusOp>(ops.begin() + 4, ops.end()), expected);
}

// A refused step write: the pass reports the fault instead of a value.
TEST_F(RangeRoutine, ARefusedStepWriteIsAFault) {
  dev().fail_transfer(4 + 1);  // the step's TIMING write
  EXPECT_EQ(run_pass({{65535, 65535}}), "not-responding init set-up wait ");
}

}  // namespace
