// Reads the simulator's value change dump: per wire, its level changes in time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillon::e2e {

struct Change {
  double seconds;
  bool level;
};

struct Waveforms {
  std::string error;                                 // empty when the file was read
  std::map<std::string, std::vector<Change>> wires;  // by variable name, e.g. "SCL"
  double end_seconds = 0;                            // last time stamp in the file
};

Waveforms read_vcd(const std::string& path);

// One I2C transaction on the wires: START (SDA falls while SCL is high) to STOP
// (SDA rises while SCL is high).
struct BusSpan {
  double start, stop;
};
std::vector<BusSpan> i2c_spans(const Waveforms& w);

// Start times of UART frames on an idle-high line at the given baud rate.
std::vector<double> uart_frame_starts(const std::vector<Change>& line, double baud);

}  // namespace quillon::e2e
