// The tools the command line attaches to the board: the waveform dump
// (--vcd), live scene commands (--control), the console on a pseudo-terminal
// (--serial pty) and the gdb server (--gdb), opened in that order.
#pragma once

#include <memory>
#include <ostream>

#include "cli/options.h"

namespace quillon::sim {

class Board;
class VcdWriter;
class SceneCommands;
class SerialPty;
class GdbDebugger;

class BoardTools {
 public:
  // Opens what `options` ask for and attaches it to `board`; throws SimError
  // when one cannot be opened. The board runs only while they live.
  BoardTools(const Options& options, Board& board, std::ostream& diag);
  ~BoardTools();
  BoardTools(const BoardTools&) = delete;
  BoardTools& operator=(const BoardTools&) = delete;

 private:
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<SceneCommands> scene_;
  std::unique_ptr<SerialPty> pty_;
  std::unique_ptr<GdbDebugger> gdb_;
};

}  // namespace quillon::sim
