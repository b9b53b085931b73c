// I2C slave behaviour of the TSL2581 model: addressing, command bytes,
// register access rules.
#include <gtest/gtest.h>

#include <initializer_list>

#include "sensor_bus.h"

namespace quillon::sim::test {
namespace {

TEST(SensorModelBus, IdReadAndNackWhenAbsentOrWrongAddress) {
  Tsl2581Model m;
  EXPECT_EQ(read_reg(m, 0xD2), 0x9B);
  Tsl2581Model other(0x90);
  EXPECT_EQ(read_reg(other, 0xD2), 0x90);

  EXPECT_FALSE(m.address(0x29, false));
  EXPECT_FALSE(m.write_byte(0x80));  // nobody addressed

  m.set_present(false);
  EXPECT_FALSE(m.present());
  EXPECT_FALSE(m.address(kSensor, false));
  EXPECT_FALSE(m.write_byte(0xD2));
  EXPECT_FALSE(m.address(kSensor, true));
  EXPECT_EQ(m.read_byte(), 0xFF);  // released bus reads as all ones
  m.stop();

  m.set_present(true);
  EXPECT_EQ(read_reg(m, 0xD2), 0x9B);
}

TEST(SensorModelBus, CommandWithoutCmdBitIsNackedAndChangesNothing) {
  Tsl2581Model m;
  ASSERT_TRUE(m.address(kSensor, false));
  EXPECT_FALSE(m.write_byte(0x07));  // CMD bit clear
  EXPECT_FALSE(m.write_byte(0x02));
  m.stop();
  EXPECT_EQ(m.reg(0x07), 0x00);
}

TEST(SensorModelBus, ReadOnlyBitsAndRegistersIgnoreWrites) {
  Tsl2581Model m;
  EXPECT_TRUE(write_reg(m, 0x80, 0xFF));
  EXPECT_EQ(m.reg(0x00), 0x03);           // ADC_VALID, ADC_INTR untouched
  EXPECT_TRUE(write_reg(m, 0x92, 0x00));  // ID is read-only but ACKs
  EXPECT_EQ(read_reg(m, 0xD2), 0x9B);
  EXPECT_TRUE(write_reg(m, 0x94, 0x55));  // data register
  EXPECT_EQ(read_reg(m, 0xD4), 0x00);
  EXPECT_EQ(m.reg(0xFF), 0x00);  // beyond the map
}

TEST(SensorModelBus, ByteTypeStaysOnOneRegisterBlockTypeIncrements) {
  Tsl2581Model m;
  // Block write of both thresholds under one command.
  ASSERT_TRUE(m.address(kSensor, false));
  for (std::uint8_t b : std::initializer_list<std::uint8_t>{0xC3, 0xD0, 0x07, 0x50, 0xC3}) EXPECT_TRUE(m.write_byte(b));
  m.stop();
  EXPECT_EQ(m.reg(0x03), 0xD0);
  EXPECT_EQ(m.reg(0x04), 0x07);
  EXPECT_EQ(m.reg(0x05), 0x50);
  EXPECT_EQ(m.reg(0x06), 0xC3);

  // Byte type: a second data byte overwrites the same register.
  ASSERT_TRUE(m.address(kSensor, false));
  EXPECT_TRUE(m.write_byte(0x87));
  EXPECT_TRUE(m.write_byte(0x01));
  EXPECT_TRUE(m.write_byte(0x02));
  m.stop();
  EXPECT_EQ(m.reg(0x07), 0x02);
  EXPECT_EQ(m.reg(0x08), 0x00);

  // Reads: byte type repeats the register, block type walks on; each read
  // transaction starts again at the register of the last command.
  ASSERT_TRUE(m.address(kSensor, false));
  EXPECT_TRUE(m.write_byte(0x83));
  ASSERT_TRUE(m.address(kSensor, true));  // repeated START
  EXPECT_EQ(m.read_byte(), 0xD0);
  EXPECT_EQ(m.read_byte(), 0xD0);
  m.stop();
  ASSERT_TRUE(m.address(kSensor, false));
  EXPECT_TRUE(m.write_byte(0xC5));
  m.stop();
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(m.address(kSensor, true));
    EXPECT_EQ(m.read_byte(), 0x50);
    EXPECT_EQ(m.read_byte(), 0xC3);
    EXPECT_EQ(m.read_byte(), 0x02);
    m.stop();
  }
}

TEST(SensorModelBus, SpecialCommandAcksAndDropsItsDataByte) {
  Tsl2581Model m;
  write_reg(m, 0x83, 0x11);
  EXPECT_TRUE(write_reg(m, 0xE1, 0x18));
  EXPECT_EQ(m.reg(0x03), 0x11);
  EXPECT_EQ(m.reg(0x02), 0x00);
  // The register pointer still names the last register command.
  m.address(kSensor, true);
  EXPECT_EQ(m.read_byte(), 0x11);
  m.stop();
}

}  // namespace
}  // namespace quillon::sim::test
