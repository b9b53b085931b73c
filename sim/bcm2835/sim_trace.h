// Line trace of the simulated library's calls. Each line goes to the file in
// one write(2) as it happens, so it survives exit() and signals unbuffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::sim {

class CallTrace {
 public:
  CallTrace() = default;
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;
  ~CallTrace();

  // Truncates or creates the file; false (errno set) when it cannot be opened.
  bool open(const std::string& path);
  // Appends the line and its newline; a closed trace drops it.
  void line(const std::string& text);

 private:
  int fd_ = -1;
};

// The bytes as trace lines show them: each as " %02X".
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace quillon::sim
