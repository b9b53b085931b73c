// The console on a pseudo-terminal, for picocom or minicom as on the board's
// virtual COM port: what USART2 sends is written to it, what is typed
// there is handed back for USART2's receiver.
#pragma once

#include <cstdint>
#include <string>

#include "core/board_attachments.h"

namespace quillon::sim {

class SerialPty final : public ConsolePort {
 public:
  // Opens the pair in raw mode (bytes pass unchanged). Throws SimError.
  SerialPty();
  ~SerialPty() override;
  SerialPty(const SerialPty&) = delete;
  SerialPty& operator=(const SerialPty&) = delete;

  // "/dev/pts/N", where a terminal program attaches.
  const std::string& path() const { return path_; }
  // Never blocks: with nobody reading and the buffer full the byte is lost,
  // as a UART's output is with no cable.
  void write(std::uint8_t byte) override;
  // What was typed since the last call (never blocks). Now and then it also
  // sets the terminal side raw again if a terminal program changed its mode.
  std::string read_available() override;

 private:
  static constexpr unsigned kModeCheckEvery = 64;
  void keep_raw();
  unsigned mode_checks_ = 0;
  int master_ = -1;
  int slave_ = -1;  // kept open: output before a terminal attaches is buffered, not an error
  std::string path_;
};

}  // namespace quillon::sim
