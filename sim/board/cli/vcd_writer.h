// Value change dump of the board's wires (SCL, SDA, USART2 TX, PA8), readable
// by GTKWave, PulseView and sigrok-cli.
//
// Times are written in units of 100 ns. That keeps every edge the models make
// apart and in place: the shortest gap is an I2C data change 0.83 µs before
// SCL rises in fast mode (1 µs would merge them; a UART bit at 921600 baud is
// 1.09 µs), and a 115200-baud bit (8.68 µs) is off by at most 1.2 %. A viewer
// or sigrok-cli imports it at 10 MHz: 3 s of capture are 3·10⁷ samples, not
// the 3·10⁹ of a nanosecond dump.
//
// The file is flushed at least every 200 ms of wall time, so a viewer can open
// a capture that is still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/board_attachments.h"

namespace quillon::sim {

class VcdWriter final : public WireObserver {
 public:
  static constexpr Picoseconds kTick = 100'000;  // one time unit of the dump
  static constexpr const char* kTimescale = "100 ns";

  // Throws SimError when the file cannot be created.
  explicit VcdWriter(const std::string& path);
  ~VcdWriter() override;
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Changes must come in time order; an earlier time is written as the last one.
  void change(Wire w, bool level, Picoseconds at) override;
  // Flushes when the last flush is older than the flush period (cheap to call
  // often). A failed write is kept in error() for the board to stop on.
  void flush_if_due() override;
  // Why the file could not be written; empty while it could.
  const std::string& error() const override { return error_; }
  // Writes the final timestamp and flushes. Throws SimError when the file
  // could not be written, unless error() had already told so.
  void finish(Picoseconds at) override;

 private:
  void stamp(Picoseconds at);
  void check(bool written);
  std::string error_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t last_tick_ = 0;
  bool stamped_ = false;
  bool level_[4] = {true, true, true, true};
  unsigned changes_since_check_ = 0;
  std::chrono::steady_clock::time_point flushed_at_;
};

}  // namespace quillon::sim
