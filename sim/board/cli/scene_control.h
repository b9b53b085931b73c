// The live scene's command channel: lines read, without ever blocking, from
// standard input ("-") or from a named pipe, a file or a terminal. The board
// applies them as they come (lux 800, counts 1000,200, unplug, plug, int low).
// Whatever arrives, a call reads a bounded amount and keeps a bounded line,
// so no input can hold up simulated time or the stop signals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim {

// The text with every byte outside printable ASCII, and the backslash, as
// \xNN: safe to show on a terminal.
std::string escaped_text(std::string_view text);

class SceneControl {
 public:
  static constexpr std::size_t kMaxLine = 256;          // bytes, without the newline
  static constexpr std::size_t kMaxReadPerCall = 4096;  // bytes taken by one take()

  // Throws SimError when `source` cannot be opened or is none of a regular
  // file, a FIFO or a terminal (standard input may also be a socket or
  // /dev/null).
  explicit SceneControl(const std::string& source);
  ~SceneControl();
  SceneControl(const SceneControl&) = delete;
  SceneControl& operator=(const SceneControl&) = delete;

  struct Input {
    std::vector<std::string> lines;     // complete lines, to be applied
    std::vector<std::string> problems;  // input refused, already escaped
  };
  // What arrived since the last call.
  Input take();
  const std::string& source() const { return source_; }

 private:
  void accept(const char* data, std::size_t size, Input& in);
  void end_line(Input& in);
  void writer_gone(Input& in);

  std::string source_;
  int fd_ = -1;
  bool own_fd_ = false;
  bool fifo_ = false;
  bool ended_ = false;
  bool overlong_ = false;  // dropping the rest of a line that grew too long
  std::string partial_;
};

}  // namespace quillon::sim
