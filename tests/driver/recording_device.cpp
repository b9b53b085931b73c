/*
 * Writes and reads share one transfer counter, which picks out the transfers armed to fail; waits
 * are logged without being counted. A read takes the front of the script, and any disagreement
 * with it is collected as text instead of stopping the run, so a test checks for it at the end.
 * All state sits in one process-wide instance, so tests need a reset between them.
 */
#include "recording_device.h"

#include <algorithm>
#include <cstdio>

namespace quillon::test {

std::ostream& operator<<(std::ostream& os, const BusOp& op) {
  char text[48];
  switch (op.kind) {
    case BusOp::Kind::Write: std::snprintf(text, sizeof text, "write(%02X, %02X)", op.command, op.value); break;
    case BusOp::Kind::Read: std::snprintf(text, sizeof text, "read(%02X) -> %02X", op.command, op.value); break;
    case BusOp::Kind::Wait: std::snprintf(text, sizeof text, "wait(%u ms)", static_cast<unsigned>(op.ms)); break;
  }
  return os << text;
}

RecordingDevice& RecordingDevice::instance() {
  static RecordingDevice device;
  return device;
}

void RecordingDevice::reset() { *this = RecordingDevice{}; }

void RecordingDevice::script_read(uint8_t command, uint8_t value) { script_.push_back({command, value}); }

void RecordingDevice::script_counts(uint16_t channel0, uint16_t channel1) {
  // Low byte first: 1000 (0x03E8) scripts E8 for 0xD4, then 03 for 0xD5.
  script_read(0xD4, static_cast<uint8_t>(channel0 & 0xFF));
  script_read(0xD5, static_cast<uint8_t>(channel0 >> 8));
  script_read(0xD6, static_cast<uint8_t>(channel1 & 0xFF));
  script_read(0xD7, static_cast<uint8_t>(channel1 >> 8));
}

void RecordingDevice::count_transfer() {
  // Looked up before the increment, so index 0 armed after a reset hits the first transfer.
  last_failed_ = std::find(failing_.begin(), failing_.end(), transfers_) != failing_.end();
  failed_ = failed_ || last_failed_;
  ++transfers_;
}

bool RecordingDevice::take_failed() {
  const bool failed = failed_;
  failed_ = false;
  return failed;
}

void RecordingDevice::on_write(uint16_t device, uint8_t command, uint8_t value) {
  count_transfer();
  BusOp op = BusOp::write(command, value);
  op.device = device;
  ops_.push_back(op);
}

uint8_t RecordingDevice::on_read(uint8_t command) {
  count_transfer();
  uint8_t value = 0;
  if (script_.empty()) {
    surprises_.push_back("unscripted read of " + std::to_string(command));
  } else {
    // A mismatched read still consumes its entry, so a single wrong command leaves later reads
    // aligned.
    if (script_.front().command != command)
      surprises_.push_back("read of " + std::to_string(command) + " where " + std::to_string(script_.front().command) +
                           " was scripted");
    value = script_.front().value;
    script_.pop_front();
  }
  // A failed read has already used up its scripted byte; only the value is dropped.
  if (last_failed_) value = 0;
  ops_.push_back(BusOp::read(command, value));
  return value;
}

void RecordingDevice::on_wait(uint32_t ms) { ops_.push_back(BusOp::wait(ms)); }

}  // namespace quillon::test
