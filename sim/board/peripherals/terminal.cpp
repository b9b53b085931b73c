#include "peripherals/terminal.h"

#include <utility>

#include "core/sim_time.h"

namespace quillon::sim {

Terminal::Terminal(TerminalFormat format, Sink sink)
    : format_(format),
      sink_(std::move(sink)),
      bit_ps_(kPsPerSecond / (format.baud == 0 ? 1 : format.baud)),
      parity_bits_(format.parity == 'N' ? 0 : 1) {}

Picoseconds Terminal::sample_time(unsigned bit) const { return frame_start_ + bit * bit_ps_ + bit_ps_ / 2; }

void Terminal::sample_until(Picoseconds limit, bool inclusive) {
  while (in_frame_) {
    const Picoseconds t = sample_time(bit_);
    if (inclusive ? t > limit : t >= limit) return;
    take_sample(level_);
  }
}

void Terminal::take_sample(bool level) {
  const unsigned stop_bit = 1 + format_.data_bits + parity_bits_;
  if (bit_ == 0) {
    if (level) {
      in_frame_ = false;  // a glitch, not a start bit
      return;
    }
  } else if (bit_ <= format_.data_bits) {
    if (level) data_ |= 1U << (bit_ - 1);
  } else if (bit_ == stop_bit) {
    // Only the first stop bit is checked, as UART receivers do.
    in_frame_ = false;
    if (!level) ++framing_errors_;
    sink_(level ? static_cast<std::uint8_t>(data_) : 0, !level);
    return;
  }
  ++bit_;
}

void Terminal::edge(Picoseconds at, bool level) {
  sample_until(at, false);
  if (!in_frame_ && level_ && !level) {
    in_frame_ = true;  // falling edge on an idle line: a start bit
    frame_start_ = at;
    bit_ = 0;
    data_ = 0;
  }
  level_ = level;
}

void Terminal::advance_to(Picoseconds now) { sample_until(now, true); }

}  // namespace quillon::sim
