// Command line of quillon-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board_config.h"

namespace quillon::sim {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The board's configuration, and the tools the program attaches to it.
struct Options : BoardConfig {
  std::string vcd;  // the wires' value change dump
  bool help = false;
  bool version = false;
  std::vector<std::string> warnings;      // options that have no effect together
  std::optional<std::uint16_t> gdb_port;  // gdb server on 127.0.0.1 (0: any free port); sets `debugger`
  bool gdb_wait = false;                  // halt before the first instruction until gdb attaches
  bool serial_pty = false;                // the console on a pseudo-terminal instead of stdout
  std::string control;                    // live scene commands: "-" (standard input), a FIFO or a file
};

// Throws UsageError with a one-line reason.
Options parse_options(int argc, const char* const* argv);
const char* usage_text();

}  // namespace quillon::sim
