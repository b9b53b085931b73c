/*
 * Works out dividers and SCL rates, and words the complaint when the bus runs too fast for the
 * sensor.
 */
#include "bus_clock.h"

#include <cmath>

namespace quillon::sim {

std::uint16_t baudrate_divider(std::uint32_t baudrate) {
  if (baudrate == 0) return 0;
  // 250 MHz / 100000 gives 2500; the mask clears bit 0 and drops bits above 16, so very low rates
  // wrap.
  const auto divider = static_cast<std::uint32_t>(kLibraryCoreClockMhz * 1e6) / baudrate;
  return static_cast<std::uint16_t>(divider & 0xFFFEu);
}

double scl_hz(double core_clock_mhz, std::uint16_t divider) {
  const unsigned even = divider & 0xFFFEu;
  return core_clock_mhz * 1e6 / (even == 0 ? 32768.0 : even);
}

std::optional<std::string> scl_too_fast(double core_clock_mhz, std::uint16_t divider) {
  const double hz = scl_hz(core_clock_mhz, divider);
  if (hz <= kSensorMaxSclHz) return std::nullopt;
  return "I2C clock " + std::to_string(std::lround(hz / 1000)) + " kHz (core clock " +
         std::to_string(std::lround(core_clock_mhz)) + " MHz / divider " + std::to_string(divider) +
         ") is faster than the sensor's 400 kHz";
}

}  // namespace quillon::sim
