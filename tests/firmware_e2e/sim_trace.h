// Reads quillon-sim's --trace lines: decoded I2C transactions and peripheral
// events, each stamped with its simulated time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::e2e {

struct TraceLine {
  std::optional<double> seconds;  // simulated time, when the line carries one
  std::string text;               // the line without its time stamp
};

TraceLine split_trace_line(const std::string& line);

struct I2cTransaction {
  double seconds = 0;  // when the transaction finished (or the line time)
  bool read = false;
  std::string address;             // "0x39", or "-" when none was sent
  std::vector<std::uint8_t> sent;  // bytes the master wrote after the write address
  std::vector<std::uint8_t> received;
  std::string status;  // "ack", "nack", "nack (injected)", ...
  bool acked() const { return status == "ack"; }
  // "W 83 D0" or "R D4" — the shape the tests compare.
  std::string shape() const;
};

std::vector<I2cTransaction> i2c_transactions(const std::vector<std::string>& trace);

// Lines whose text (time stamp removed) starts with `prefix`.
std::vector<TraceLine> trace_events(const std::vector<std::string>& trace, const std::string& prefix);

}  // namespace quillon::e2e
