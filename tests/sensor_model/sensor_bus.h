// Bus-level helpers for driving the TSL2581 model as a master would.
#pragma once

#include <cstdint>

#include "tsl2581_model.h"

namespace quillon::sim::test {

inline constexpr std::uint8_t kSensor = 0x39;
inline constexpr Picoseconds kMs = 1'000'000'000;

// One write transaction: address, command, value, STOP. True if all ACKed.
inline bool write_reg(Tsl2581Model& m, std::uint8_t command, std::uint8_t value) {
  bool ack = m.address(kSensor, false) && m.write_byte(command) && m.write_byte(value);
  m.stop();
  return ack;
}

// Command, STOP, then a one-byte read transaction (the Raspberry Pi framing).
inline std::uint8_t read_reg(Tsl2581Model& m, std::uint8_t command) {
  m.address(kSensor, false);
  m.write_byte(command);
  m.stop();
  m.address(kSensor, true);
  const std::uint8_t value = m.read_byte();
  m.stop();
  return value;
}

inline std::uint16_t read_channel(Tsl2581Model& m, std::uint8_t low_command) {
  const std::uint8_t low = read_reg(m, low_command);
  const std::uint8_t high = read_reg(m, static_cast<std::uint8_t>(low_command + 1));
  return static_cast<std::uint16_t>(high * 256 + low);
}

// The programs' configuration: power on, 2000 ms, 148 cycles, ADC on,
// level interrupt with persistence 8, gain 16x. Returns when the ADC started.
inline Picoseconds configure(Tsl2581Model& m, Picoseconds at = 0) {
  m.advance_to(at);
  write_reg(m, 0x80, 0x01);
  m.advance_to(at + 2000 * kMs);
  write_reg(m, 0x81, 0x6C);
  write_reg(m, 0x80, 0x03);
  write_reg(m, 0x82, 0x18);
  write_reg(m, 0x87, 0x02);
  return at + 2000 * kMs;
}

inline void set_thresholds(Tsl2581Model& m, std::uint16_t low, std::uint16_t high) {
  write_reg(m, 0x83, static_cast<std::uint8_t>(low & 0xFF));
  write_reg(m, 0x84, static_cast<std::uint8_t>(low >> 8));
  write_reg(m, 0x85, static_cast<std::uint8_t>(high & 0xFF));
  write_reg(m, 0x86, static_cast<std::uint8_t>(high >> 8));
}

}  // namespace quillon::sim::test
