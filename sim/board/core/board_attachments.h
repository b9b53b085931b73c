// Tools attached to the board from outside while it runs: a dump of its
// wires, a terminal program on its console, a live change of the scene, a
// debugger. The board calls them at fixed points of its run; the program that
// attaches them owns them, and they outlive the run.
#pragma once

#include <cstdint>
#include <string>

#include "core/board_config.h"  // IntForce
#include "sim_types.h"

namespace quillon::sim {

class Board;

// Sees SCL, SDA, USART2 TX and PA8 change level.
class WireObserver {
 public:
  virtual ~WireObserver() = default;
  // Changes come in time order.
  virtual void change(Wire w, bool level, Picoseconds at) = 0;
  // Called now and then as the run keeps pace with wall time.
  virtual void flush_if_due() = 0;
  // Why it cannot go on (the board ends the run with it); empty while it can.
  virtual const std::string& error() const = 0;
  // The run ended at `at`. Throws SimError when what it kept is lost.
  virtual void finish(Picoseconds at) = 0;
};

// A terminal program on the console in place of the board's console sink.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // A character the console's terminal read; never blocks.
  virtual void write(std::uint8_t byte) = 0;
  // What was typed there since the last call, for USART2's RX; never blocks.
  virtual std::string read_available() = 0;
};

// One change of the scene around the board, made while it runs.
struct SceneChange {
  enum class What { kLux, kCounts, kUnplug, kPlug, kReset, kInt };
  What what = What::kLux;
  double lux = 0;
  std::uint16_t ch0 = 0, ch1 = 0;
  IntForce int_force = IntForce::kNone;
};

// A source of scene changes, polled while the board runs; it calls
// Board::change_scene for each one. Never blocks.
class SceneInput {
 public:
  virtual ~SceneInput() = default;
  virtual void poll(Board& board) = 0;
};

// A debugger holding the core between instructions. With one attached the
// board runs with BoardConfig::debugger set, so every instruction is seen.
class Debugger {
 public:
  // Why the debugger should stop the core.
  enum class Stop { kTrap, kFault };

  virtual ~Debugger() = default;
  // Before the first instruction: true when it held the run there until a
  // debugger came (the run's real time starts then).
  virtual bool hold_start() = 0;
  // While the core runs, at every block (cheap), and at every pacing step.
  virtual void poll() = 0;
  virtual void poll_now() = 0;
  // Before each instruction.
  virtual bool wants_halt(std::uint32_t pc) const = 0;
  // The stop at `pc` only answers what the debugger asked while the core
  // ran (after `monitor reset`), as a probe reads without halting the core.
  virtual bool answers_only(std::uint32_t pc) const = 0;
  // The core is halted before `pc`: returns when the debugger resumes it.
  virtual void halted(std::uint32_t pc) = 0;
  // The debugger asked to end the run.
  virtual bool kill_requested() const = 0;
  // Shows `text`; the core halts before its next instruction.
  virtual void report(const std::string& text, Stop why) = 0;
  // The run ended with this exit status.
  virtual void exited(int status) = 0;
};

}  // namespace quillon::sim
