// Integration timing, counts, saturation and the threshold interrupt of the
// TSL2581 model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "lux_reference.h"
#include "sensor_bus.h"

namespace quillon::sim::test {
namespace {

// Follows from the TIMING value configure() writes, 256 - 0x6C = 148 cycles, so end_of() holds
// only until a test changes TIMING or restarts the ADC.
constexpr Picoseconds kIntegration148 = 148 * Tsl2581Model::kCycle;  // 399.6 ms

// Bus transactions take no simulated time: a test changes registers and scene at one instant, then
// moves the clock with advance_to().
class ConfiguredSensor : public ::testing::Test {
 protected:
  void SetUp() override { adc_on_ = configure(m_); }
  // End of the n-th integration after the ADC was switched on.
  Picoseconds end_of(unsigned n) const { return adc_on_ + n * kIntegration148; }

  Tsl2581Model m_;
  Picoseconds adc_on_ = 0;
};

TEST_F(ConfiguredSensor, DataReadZeroUntilFirstIntegrationThenCounts) {
  m_.set_counts(1234, 321);
  EXPECT_EQ(m_.next_event(), end_of(1));
  // One picosecond before the end nothing may show yet, in the data, the valid bit or the count.
  m_.advance_to(end_of(1) - 1);
  EXPECT_EQ(read_channel(m_, 0xD4), 0);
  EXPECT_EQ(read_channel(m_, 0xD6), 0);
  EXPECT_EQ(m_.reg(0x00) & 0x10, 0);  // ADC_VALID not yet
  EXPECT_EQ(m_.completed_integrations(), 0u);

  m_.advance_to(end_of(1));
  EXPECT_EQ(read_channel(m_, 0xD4), 1234);
  EXPECT_EQ(read_channel(m_, 0xD6), 321);
  EXPECT_EQ(m_.reg(0x00), 0x13);  // ADC_VALID | ADC_EN | POWER
  EXPECT_EQ(m_.completed_integrations(), 1u);
  EXPECT_EQ(m_.next_event(), end_of(2));
  EXPECT_FALSE(m_.interrupt_asserted());  // default thresholds 0/0: 1234 is outside, but only once
}

TEST_F(ConfiguredSensor, NoIntegrationWithoutPowerAndAdcOrInManualMode) {
  // Neither bit, POWER alone, ADC_EN alone: integration needs both.
  for (std::uint8_t control : std::initializer_list<std::uint8_t>{0x00, 0x01, 0x02}) {
    write_reg(m_, 0x80, control);
    EXPECT_EQ(m_.next_event(), kNever) << int{control};
    EXPECT_FALSE(m_.integrating());
  }
  write_reg(m_, 0x80, 0x03);
  write_reg(m_, 0x81, 0x00);  // manual integration
  EXPECT_EQ(m_.next_event(), kNever);
  m_.advance_to(end_of(10));
  EXPECT_EQ(m_.completed_integrations(), 0u);
}

TEST_F(ConfiguredSensor, PowerCycleRestartsIntegrationAndClearsData) {
  m_.set_counts(500, 100);
  // 300 ms into the second integration. Switching off and on starts a new one here, so it ends at
  // end_of(1) + 699.6 ms rather than at end_of(2).
  m_.advance_to(end_of(1) + 300 * kMs);
  write_reg(m_, 0x80, 0x00);
  write_reg(m_, 0x80, 0x03);  // data back to 0 after power-on
  EXPECT_EQ(read_channel(m_, 0xD4), 0);
  EXPECT_EQ(m_.next_event(), end_of(1) + 300 * kMs + kIntegration148);
  // Rewriting CONTROL with the same value (the re-arm) keeps the progress.
  m_.advance_to(end_of(1) + 400 * kMs);
  // 100 ms into the restarted integration; a restart by this write would push its end to end_of(1)
  // + 799.6 ms.
  write_reg(m_, 0x80, 0x03);
  EXPECT_EQ(m_.next_event(), end_of(1) + 300 * kMs + kIntegration148);
}

TEST_F(ConfiguredSensor, SetCountsIsExactWhateverGainAndTime) {
  // 0xABCD is 43981, far above the 1024 counts one cycle can reach: set_counts() bypasses both
  // scaling and full scale.
  m_.set_counts(0xABCD, 0x1234);
  write_reg(m_, 0x87, 0x00);
  write_reg(m_, 0x81, 0xFF);  // one cycle: 1024 counts full scale, still exact
  m_.advance_to(m_.next_event());
  EXPECT_EQ(read_channel(m_, 0xD4), 0xABCD);
  EXPECT_EQ(read_channel(m_, 0xD6), 0x1234);
}

TEST_F(ConfiguredSensor, SetLuxRoundTripsThroughTheLuxFormula) {
  // At 111x the channels have their own gains (107x, 115x), which the
  // formula divides out again.
  struct Case {
    std::uint8_t analog, timing;
    double lux, tolerance;
  };
  const Case cases[] = {
      {2, 0x6C, 1, 0.0},    {2, 0x6C, 10, 0.02}, {2, 0x6C, 100, 0.02}, {2, 0x6C, 280, 0.02}, {1, 0x6C, 100, 0.03},
      {0, 0x6C, 500, 0.05}, {3, 0x6C, 20, 0.02}, {3, 0x6C, 40, 0.02},  {2, 0x9C, 100, 0.03},  // 100 cycles
  };
  for (const Case& c : cases) {
    // These writes fall exactly where the previous integration ended, so the next one runs wholly
    // under the new gain, time and light.
    write_reg(m_, 0x87, c.analog);
    write_reg(m_, 0x81, c.timing);
    m_.set_lux(c.lux);
    m_.advance_to(m_.next_event());
    // TIMING holds 256 minus the cycle count: 0x6C is 108, giving 148 cycles; 0x9C is 156, giving
    // 100.
    const unsigned cycles = 256u - c.timing;
    const double lux = ::quillon::test::real_lux(c.analog, cycles, read_channel(m_, 0xD4), read_channel(m_, 0xD6));
    // Counts are whole numbers, so low light gets a floor of 1 lux: the 1 lux case allows 1, the
    // 280 lux case 280 * 0.02 = 5.6.
    const double tolerance = std::max(1.0, c.lux * c.tolerance);
    EXPECT_NEAR(lux, c.lux, tolerance) << "analog " << int{c.analog} << " cycles " << cycles;
  }
}

TEST_F(ConfiguredSensor, DefaultSceneIsModerateLight) {
  m_.advance_to(end_of(1));
  const double lux = ::quillon::test::real_lux(2, 148, read_channel(m_, 0xD4), read_channel(m_, 0xD6));
  EXPECT_GE(lux, 50);
  EXPECT_LE(lux, 200);
}

TEST_F(ConfiguredSensor, BrightOrInvalidSceneSaturatesAndNeverWraps) {
  // 148 cycles could count to 148 * 1024 = 151552, so here the 16-bit register is the limit; with
  // two cycles below it is 2 * 1024.
  for (double lux : {1e6, std::numeric_limits<double>::infinity()}) {
    m_.set_lux(lux);
    m_.advance_to(m_.next_event());
    EXPECT_EQ(read_channel(m_, 0xD4), 65535);
    EXPECT_EQ(read_channel(m_, 0xD6), 65535);
  }
  write_reg(m_, 0x81, 0xFE);  // two cycles: 2048 counts full scale
  m_.set_lux(1e6);
  m_.advance_to(m_.next_event());
  EXPECT_EQ(read_channel(m_, 0xD4), 2048);
  // Negative and NaN light must read as darkness; converting either straight to an unsigned count
  // is undefined behaviour.
  for (double lux : {-5.0, std::nan("")}) {
    m_.set_lux(lux);
    m_.advance_to(m_.next_event());
    EXPECT_EQ(read_channel(m_, 0xD4), 0);
  }
}

TEST_F(ConfiguredSensor, LowByteReadHoldsItsHighByteAcrossAnIntegration) {
  m_.set_counts(0x1234, 0);
  m_.advance_to(end_of(1));
  // Reading the low byte latches 0x12 for the next high-byte read. Without that the pair would mix
  // two samples into 0x5634.
  EXPECT_EQ(read_reg(m_, 0xD4), 0x34);
  m_.set_counts(0x5678, 0);
  m_.advance_to(end_of(2));
  EXPECT_EQ(read_reg(m_, 0xD5), 0x12);  // same sample as the low byte
  EXPECT_EQ(read_reg(m_, 0xD5), 0x56);  // on its own: the live value
}

// Dark scene under the programs' thresholds 2000/50000 with PERSIST 8.
class DarkScene : public ConfiguredSensor {
 protected:
  // The thresholds go in before the first integration ends, so integration 1 already counts as
  // outside: 100 is below 2000.
  void SetUp() override {
    ConfiguredSensor::SetUp();
    set_thresholds(m_, 2000, 50000);
    m_.set_counts(100, 25);
  }
  bool intr_bit() const { return (m_.reg(0x00) & 0x20) != 0; }
};

TEST_F(DarkScene, AssertsAfterEightIntegrationsAndHoldsUntilCleared) {
  for (unsigned n = 1; n <= 7; ++n) {
    m_.advance_to(end_of(n));
    EXPECT_FALSE(m_.interrupt_asserted()) << n;
  }
  m_.advance_to(end_of(8));
  EXPECT_TRUE(m_.interrupt_asserted());
  EXPECT_TRUE(intr_bit());

  m_.set_counts(20000, 5000);  // back inside: still latched
  m_.advance_to(end_of(12));
  EXPECT_TRUE(m_.interrupt_asserted());

  // 0xE1 is the clear command; its data byte is acknowledged and dropped.
  EXPECT_TRUE(write_reg(m_, 0xE1, 0x18));
  write_reg(m_, 0x80, 0x03);
  EXPECT_FALSE(m_.interrupt_asserted());
  EXPECT_FALSE(intr_bit());
  m_.advance_to(end_of(30));
  EXPECT_FALSE(m_.interrupt_asserted());
}

TEST_F(DarkScene, ReadingInsideRestartsPersistence) {
  // Five outside, then number 6 inside sets the count back to zero. Numbers 7 to 14 make the next
  // eight; without the reset the interrupt would come at number 9.
  m_.advance_to(end_of(5));
  m_.set_counts(20000, 5000);
  m_.advance_to(end_of(6));
  m_.set_counts(100, 25);
  m_.advance_to(end_of(13));
  EXPECT_FALSE(m_.interrupt_asserted());
  m_.advance_to(end_of(14));
  EXPECT_TRUE(m_.interrupt_asserted());
}

TEST_F(DarkScene, ClearRestartsPersistenceAndInterruptOffNeverAsserts) {
  m_.advance_to(end_of(8));
  ASSERT_TRUE(m_.interrupt_asserted());
  // The scene stays outside, so counting starts over at number 9 and reaches eight at number 16.
  write_reg(m_, 0xE1, 0x18);
  m_.advance_to(end_of(15));
  EXPECT_FALSE(m_.interrupt_asserted());
  m_.advance_to(end_of(16));
  EXPECT_TRUE(m_.interrupt_asserted());

  write_reg(m_, 0xE1, 0x00);
  write_reg(m_, 0x82, 0x00);  // INTR off
  m_.advance_to(end_of(40));
  EXPECT_FALSE(m_.interrupt_asserted());
  EXPECT_FALSE(intr_bit());
}

TEST_F(DarkScene, PersistZeroAndOneAndStopOnInterrupt) {
  write_reg(m_, 0x82, 0x10);   // level, every integration
  m_.set_counts(20000, 5000);  // even inside
  m_.advance_to(end_of(1));
  EXPECT_TRUE(m_.interrupt_asserted());
  write_reg(m_, 0xE1, 0);

  write_reg(m_, 0x82, 0x51);  // INTR_STOP, level, first value outside
  m_.advance_to(end_of(2));
  EXPECT_FALSE(m_.interrupt_asserted());
  m_.set_counts(100, 25);
  m_.advance_to(end_of(3));
  EXPECT_TRUE(m_.interrupt_asserted());
  EXPECT_FALSE(m_.integrating());  // held until the clear
  // Time passes but the ADC stands still, so the count stays at 3.
  m_.advance_to(end_of(10));
  EXPECT_EQ(m_.completed_integrations(), 3u);
  write_reg(m_, 0xE1, 0);
  EXPECT_EQ(m_.next_event(), end_of(10) + kIntegration148);
}

// Everything a host can observe of the model.
struct Observed {
  std::vector<std::uint8_t> regs;
  bool asserted;
  std::uint32_t completed;
  // Shows a difference in integration phase that equal registers would hide.
  Picoseconds next;
  // Defaulted, so a field added here joins the comparison by itself.
  bool operator==(const Observed&) const = default;
};

Observed observe(const Tsl2581Model& m) {
  Observed o{{}, m.interrupt_asserted(), m.completed_integrations(), m.next_event()};
  // Uses reg() rather than bus reads, which would latch a high byte and move the register pointer.
  for (std::uint8_t a = 0; a < 32; ++a) o.regs.push_back(m.reg(a));
  return o;
}

TEST(SensorModelTime, OneBigJumpEqualsManySmallSteps) {
  // Scene segments: dark, a short bright spell, dark again; each long enough
  // for many 27 ms integrations.
  struct Segment {
    Picoseconds length;
    std::uint16_t ch0;
  };
  // At 27 ms each, 500 ms holds 18 integrations and 14 ms of the next, so the light changes in
  // mid-integration.
  const Segment segments[] = {{500 * kMs, 100}, {100 * kMs, 20000}, {2400 * kMs, 100}};
  // Persistence 8 and 15, every integration, stop on interrupt, and interrupts off.
  for (std::uint8_t interrupt : std::initializer_list<std::uint8_t>{0x18, 0x1F, 0x10, 0x51, 0x00}) {
    Tsl2581Model jumped, stepped;
    Picoseconds t = 0;
    for (Tsl2581Model* m : {&jumped, &stepped}) {
      // Both models start their ADC at the same time, so one t serves both.
      t = configure(*m);
      write_reg(*m, 0x82, interrupt);
      write_reg(*m, 0x81, 0xF6);  // 10 cycles
      set_thresholds(*m, 2000, 50000);
    }
    for (const Segment& seg : segments) {
      jumped.set_counts(seg.ch0, 25);
      stepped.set_counts(seg.ch0, 25);
      const Picoseconds end = t + seg.length;
      for (; t < end; t += 1 * kMs) stepped.advance_to(t);
      t = end;
      stepped.advance_to(end);
      jumped.advance_to(end);
      EXPECT_EQ(observe(jumped), observe(stepped)) << "INTERRUPT " << int{interrupt};
    }
  }
}

TEST(SensorModelTime, EarlierTimeIsIgnoredAndHugeJumpsStayCheap) {
  Tsl2581Model m;
  const Picoseconds on = configure(m);
  m.advance_to(on + 10 * kIntegration148);
  const Observed before = observe(m);
  m.advance_to(on);
  EXPECT_EQ(observe(m), before);

  const Picoseconds day = 24ull * 3600 * 1000 * kMs;
  m.advance_to(on + day);
  // 86400 s / 0.3996 s gives 216216 whole integrations, counted from the ADC start, so the first
  // ten are included.
  EXPECT_EQ(m.completed_integrations(), day / kIntegration148);
  write_reg(m, 0x81, 0xFF);  // 2.7 ms integrations: more than 2^32 until kNever
  m.advance_to(kNever);
  EXPECT_EQ(m.completed_integrations(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(m.next_event(), kNever);  // saturates instead of wrapping to the past
}

}  // namespace
}  // namespace quillon::sim::test
