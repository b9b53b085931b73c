/*
 * Gathers one transaction's bytes as hex text and joins them into a trace line. finish() changes
 * nothing, so begin() must clear the fields before the next transaction.
 */
#include "peripherals/i2c_transcript.h"

#include <cstdio>

namespace quillon::sim {
namespace {

void append_byte(std::string& list, std::uint8_t b) {
  if (!list.empty()) list += ' ';
  list += I2cTranscript::hex(b);
}

}  // namespace

std::string I2cTranscript::hex(std::uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

void I2cTranscript::begin() {
  addr_.clear();
  tx_.clear();
  rx_.clear();
  status_.clear();
  read_ = false;
}

void I2cTranscript::address(std::uint8_t addr7, bool read) {
  // A repeated START keeps the first address, while read_ stays set once a read is seen: writing
  // 80 and then reading 1B gives "R 0x39 [80] -> [1B]".
  if (addr_.empty()) addr_ = "0x" + hex(addr7);
  if (read) read_ = true;
}

void I2cTranscript::sent(std::uint8_t byte) { append_byte(tx_, byte); }

void I2cTranscript::received(std::uint8_t byte) { append_byte(rx_, byte); }

std::string I2cTranscript::finish(bool connected, const char* extra) const {
  std::string line = "i2c ";
  line += read_ ? "R " : "W ";
  line += addr_.empty() ? std::string("-") : addr_;
  line += " [" + tx_ + "]";
  if (read_) line += " -> [" + rx_ + "]";
  line += ' ';
  // With no status recorded, the transaction counts as acknowledged.
  line += status_.empty() ? "ack" : status_;
  if (!connected) line += " (not connected)";
  if (extra) line += std::string(" (") + extra + ")";
  return line;
}

}  // namespace quillon::sim
