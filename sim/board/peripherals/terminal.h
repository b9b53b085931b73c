// The serial terminal on the console line: a UART receiver that samples
// USART2's TX wire at its own bit rate and frame, as the adapter on a PC does.
// A sender at another rate or frame shows up as wrong bytes and framing
// errors, which reach the console as 0x00 (what a Linux tty in raw mode
// hands over for a character with a framing error). Parity is not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_types.h"  // Picoseconds

namespace quillon::sim {

struct TerminalFormat {
  std::uint32_t baud = 115200;
  unsigned data_bits = 8;  // 5..8
  char parity = 'N';       // N, E or O
  unsigned stop_bits = 1;  // 1 or 2
  // "115200 8N1"
  std::string text() const {
    return std::to_string(baud) + " " + std::to_string(data_bits) + parity + std::to_string(stop_bits);
  }
  // "8N1", "7E1", ...; false on anything else.
  bool set_frame(const std::string& frame) {
    if (frame.size() != 3) return false;
    const unsigned bits = static_cast<unsigned>(frame[0] - '0');
    const char par = frame[1];
    const unsigned stop = static_cast<unsigned>(frame[2] - '0');
    if (bits < 5 || bits > 8 || (par != 'N' && par != 'E' && par != 'O') || (stop != 1 && stop != 2)) return false;
    data_bits = bits;
    parity = par;
    stop_bits = stop;
    return true;
  }
};

class Terminal {
 public:
  // `byte(value, framing_error)` for each character the terminal receives.
  using Sink = std::function<void(std::uint8_t, bool)>;

  Terminal(TerminalFormat format, Sink sink);

  // The line changed to `level` at `at`; edges come in time order.
  void edge(Picoseconds at, bool level);
  // Takes every sample up to and including `now` at the current level.
  void advance_to(Picoseconds now);

  const TerminalFormat& format() const { return format_; }
  // A character is being received: its samples are still to come.
  bool in_frame() const { return in_frame_; }
  std::uint64_t framing_errors() const { return framing_errors_; }

 private:
  // Samples before `limit` (or up to it when `inclusive`).
  void sample_until(Picoseconds limit, bool inclusive);
  Picoseconds sample_time(unsigned bit) const;
  void take_sample(bool level);

  TerminalFormat format_;
  Sink sink_;
  Picoseconds bit_ps_;
  unsigned parity_bits_;
  bool level_ = true;  // idle line is high
  bool in_frame_ = false;
  Picoseconds frame_start_ = 0;
  unsigned bit_ = 0;  // next bit to sample: 0 start, 1.. data, parity, stop
  std::uint32_t data_ = 0;
  std::uint64_t framing_errors_ = 0;
};

}  // namespace quillon::sim
