// A board around the peripheral models: settable clocks and pins, recorded
// output, and a clock the test moves by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/peripheral.h"

namespace quillon::sim::test {

constexpr Picoseconds kUs = 1'000'000;
constexpr Picoseconds kMs = 1000 * kUs;

// The defaults describe a correctly configured board, so a test can flip one field to provoke one
// problem. Time stands still until the test changes `t`.
class FakeBoard : public BoardPort {
 public:
  Picoseconds t = 0;
  std::uint32_t pclk1 = 36'000'000;
  bool i2c1_clock = true, usart2_clock = true, remap = true;
  bool pb8_af_od = true, pb9_af_od = true, pa2_af_pp = true;

  std::vector<std::string> problems, traces;
  std::vector<std::uint8_t> console_bytes;
  std::vector<Picoseconds> console_times;

  Picoseconds now() const override { return t; }
  std::uint32_t pclk1_hz() const override { return pclk1; }
  // Bits 21 and 17 are the I2C1 and USART2 enables of the STM32F1's APB1 clock register; any other
  // bit reads as off.
  bool apb1_clock_on(unsigned bit) const override { return (bit == 21 && i2c1_clock) || (bit == 17 && usart2_clock); }
  // True only if the pin is set up in the very mode asked about: PB8 and PB9 answer for open
  // drain, PA2 for push-pull, and any other pin is false.
  bool pin_alternate(char port, unsigned pin, bool open_drain) const override {
    if (port == 'B' && pin == 8) return pb8_af_od && open_drain;
    if (port == 'B' && pin == 9) return pb9_af_od && open_drain;
    if (port == 'A' && pin == 2) return pa2_af_pp && !open_drain;
    return false;
  }
  bool i2c1_remapped() const override { return remap; }
  void wire(Wire, bool) override { ++wire_calls; }
  // Both vectors grow together, so console_times[i] is the value of `t` when console_bytes[i]
  // arrived.
  void console(std::uint8_t byte) override {
    console_bytes.push_back(byte);
    console_times.push_back(t);
  }
  void trace(const std::string& line) override { traces.push_back(line); }
  void problem(const std::string& line) override { problems.push_back(line); }

  bool problem_mentions(const std::string& text) const {
    for (const auto& p : problems)
      if (p.find(text) != std::string::npos) return true;
    return false;
  }

  int wire_calls = 0;  // the models hand edges out through take_edges() instead
};

}  // namespace quillon::sim::test
