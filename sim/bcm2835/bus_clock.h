// The SCL rate of the BSC master: the VideoCore core clock divided by CDIV,
// which the controller rounds down to an even number (0 stands for 32768).
// The library's own arithmetic assumes a 250 MHz core clock; a Pi 3 or Zero 2
// runs its core at 400 MHz, a Pi 4 at 500 MHz (550 MHz with 4K output).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::sim {

inline constexpr double kLibraryCoreClockMhz = 250.0;
inline constexpr std::uint16_t kBscResetDivider = 0x5DC;  // CDIV after reset
inline constexpr double kSensorMaxSclHz = 400'000.0;

// The divider bcm2835_i2c_set_baudrate programs for `baudrate`.
std::uint16_t baudrate_divider(std::uint32_t baudrate);

double scl_hz(double core_clock_mhz, std::uint16_t divider);

// Why SCL at this core clock and divider is faster than the sensor allows,
// or nothing when it is not.
std::optional<std::string> scl_too_fast(double core_clock_mhz, std::uint16_t divider);

}  // namespace quillon::sim
