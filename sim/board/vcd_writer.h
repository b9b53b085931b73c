// Value change dump of the board's wires (SCL, SDA, USART2 TX, PA8), readable
// by GTKWave, PulseView and sigrok-cli. Times are written in nanoseconds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "peripheral.h"

namespace quillon::sim {

class VcdWriter {
 public:
  // Throws SimError when the file cannot be created.
  explicit VcdWriter(const std::string& path);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Changes must come in time order; an earlier time is written as the last one.
  void change(Wire w, bool level, Picoseconds at);
  // Writes the final timestamp and flushes.
  void finish(Picoseconds at);

 private:
  void stamp(Picoseconds at);
  std::FILE* file_ = nullptr;
  std::uint64_t last_ns_ = 0;
  bool stamped_ = false;
  bool level_[4] = {true, true, true, true};
};

}  // namespace quillon::sim
