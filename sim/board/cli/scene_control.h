// The live scene's command channel: lines read, without ever blocking, from
// standard input ("-") or from a named pipe or file. The board applies them
// as they come (lux 800, counts 1000,200, unplug, plug, int low).
#pragma once

#include <string>
#include <vector>

namespace quillon::sim {

class SceneControl {
 public:
  // Throws SimError when `source` cannot be opened.
  explicit SceneControl(const std::string& source);
  ~SceneControl();
  SceneControl(const SceneControl&) = delete;
  SceneControl& operator=(const SceneControl&) = delete;

  // Complete lines received since the last call.
  std::vector<std::string> take_lines();
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  int fd_ = -1;
  int keep_open_fd_ = -1;  // a writer of our own on a FIFO: no end of file between writers
  bool own_fd_ = false;
  bool ended_ = false;
  std::string partial_;
};

}  // namespace quillon::sim
