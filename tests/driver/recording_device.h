// A device layer for the driver's tests: it hands out scripted bytes for
// reads and records every write, read and wait in order.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::test {

struct BusOp {
  enum class Kind { Write, Read, Wait };
  Kind kind;
  uint8_t command = 0;  // write and read
  uint8_t value = 0;    // written value, or the byte a read returned
  uint32_t ms = 0;      // wait
  uint16_t device = 0;  // device address a microcontroller write passed

  static BusOp write(uint8_t command, uint8_t value) { return {Kind::Write, command, value, 0, 0}; }
  static BusOp read(uint8_t command, uint8_t value) { return {Kind::Read, command, value, 0, 0}; }
  static BusOp wait(uint32_t ms) { return {Kind::Wait, 0, 0, ms, 0}; }
  bool operator==(const BusOp& o) const {
    return kind == o.kind && command == o.command && value == o.value && ms == o.ms;
  }
};

std::ostream& operator<<(std::ostream& os, const BusOp& op);

class RecordingDevice {
 public:
  static RecordingDevice& instance();

  void reset();
  // The next read must carry `command`; it returns `value`.
  void script_read(uint8_t command, uint8_t value);
  void script_counts(uint16_t channel0, uint16_t channel1);
  // The n-th write or read from now (counted together from 0) fails: the
  // fake reports it through DEV_Bus_Failed, and a failed read returns 0.
  void fail_transfer(std::size_t n) { failing_.push_back(transfers_ + n); }

  // Called by the fake bindings.
  void on_write(uint16_t device, uint8_t command, uint8_t value);
  uint8_t on_read(uint8_t command);
  void on_wait(uint32_t ms);
  // DEV_Bus_Failed: true if a transfer failed since the last call.
  bool take_failed();
  // Whether the transfer just recorded failed.
  bool last_failed() const { return last_failed_; }

  const std::vector<BusOp>& ops() const { return ops_; }
  // Every scripted read consumed, and no read asked for more or other bytes.
  bool all_used() const { return script_.empty() && surprises_.empty(); }
  const std::vector<std::string>& surprises() const { return surprises_; }

 private:
  struct Scripted {
    uint8_t command;
    uint8_t value;
  };
  std::deque<Scripted> script_;
  std::vector<BusOp> ops_;
  std::vector<std::string> surprises_;
  std::vector<std::size_t> failing_;
  std::size_t transfers_ = 0;
  bool last_failed_ = false;
  bool failed_ = false;
  void count_transfer();
};

}  // namespace quillon::test
