// The decoded line of one I2C transaction for --trace, built as the bytes go
// by: "i2c W 0x39 [80 03] ack", "i2c R 0x39 [] -> [1B] nack (injected)".
#pragma once

#include <cstdint>
#include <string>

namespace quillon::sim {

class I2cTranscript {
 public:
  // A START from an idle bus: a new line.
  void begin();
  // An address byte; the first of the transaction names it, a read address
  // makes it a read.
  void address(std::uint8_t addr7, bool read);
  void sent(std::uint8_t byte);
  void received(std::uint8_t byte);
  // How it ended, replacing what was said before.
  void set_status(const std::string& status) { status_ = status; }
  // How it ended, unless already said.
  void status_if_none(const char* status) {
    if (status_.empty()) status_ = status;
  }
  // The finished line. `connected` false marks a controller that never
  // reached the pins; `extra` says why it was cut short.
  std::string finish(bool connected, const char* extra) const;

  // "3A": a byte as the line shows it.
  static std::string hex(std::uint8_t byte);

 private:
  std::string addr_, tx_, rx_, status_;
  bool read_ = false;
};

}  // namespace quillon::sim
