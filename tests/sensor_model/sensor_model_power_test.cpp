// Loss of supply: the TSL2581 model comes back in its power-on state.
#include <gtest/gtest.h>

#include <cstdint>

#include "sensor_bus.h"

namespace quillon::sim::test {
namespace {

constexpr Picoseconds kIntegration148 = 148 * Tsl2581Model::kCycle;

// A configured sensor with thresholds that a dark scene falls outside, its
// interrupt asserted and a conversion in the data registers.
Picoseconds configured_and_interrupting(Tsl2581Model& m) {
  m.set_counts(100, 20);
  const Picoseconds adc_on = configure(m);
  set_thresholds(m, 2000, 50000);
  m.advance_to(adc_on + 9 * kIntegration148);
  return adc_on + 9 * kIntegration148;
}

TEST(SensorModelPower, APowerCycleResetsTheRegistersAndStopsTheAdc) {
  Tsl2581Model m(0x9B);
  const Picoseconds t = configured_and_interrupting(m);
  ASSERT_TRUE(m.interrupt_asserted());
  ASSERT_EQ(read_channel(m, 0xD4), 100);

  m.power_cycle();
  EXPECT_FALSE(m.interrupt_asserted());
  EXPECT_FALSE(m.integrating());
  EXPECT_EQ(m.next_event(), kNever);
  struct Reset {
    std::uint8_t address, value;
  };
  // CONTROL, TIMING (one cycle), INTERRUPT, thresholds, ANALOG, data.
  for (const Reset r : {Reset{0x00, 0x00}, Reset{0x01, 0xFF}, Reset{0x02, 0x00}, Reset{0x03, 0x00}, Reset{0x04, 0x00},
                        Reset{0x05, 0x00}, Reset{0x06, 0x00}, Reset{0x07, 0x00}, Reset{0x14, 0x00}, Reset{0x15, 0x00},
                        Reset{0x16, 0x00}, Reset{0x17, 0x00}}) {
    EXPECT_EQ(m.reg(r.address), r.value) << "register " << int{r.address};
  }
  EXPECT_EQ(read_reg(m, 0xD2), 0x9B);  // the ID is wired, not stored

  // Powered down it measures nothing, however long it is left.
  m.advance_to(t + 100 * kIntegration148);
  EXPECT_EQ(read_channel(m, 0xD4), 0);
  EXPECT_EQ(read_channel(m, 0xD6), 0);

  // Configured again, it measures again after one integration.
  const Picoseconds adc_on = configure(m, t + 100 * kIntegration148);
  m.advance_to(adc_on + kIntegration148);
  EXPECT_EQ(read_channel(m, 0xD4), 100);
  EXPECT_EQ(read_channel(m, 0xD6), 20);
}

// A transaction cut by the loss of supply is over: the next byte is refused.
TEST(SensorModelPower, APowerCycleEndsTheTransactionUnderWay) {
  Tsl2581Model m;
  ASSERT_TRUE(m.address(kSensor, false));
  m.power_cycle();
  EXPECT_FALSE(m.write_byte(0x80));
  m.stop();
  EXPECT_TRUE(write_reg(m, 0x80, 0x01));
}

}  // namespace
}  // namespace quillon::sim::test
