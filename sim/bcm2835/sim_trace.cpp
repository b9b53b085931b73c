/*
 * Appends trace lines to a file descriptor with plain write calls and formats bytes as hex text. A
 * trace that was not opened, or could not be, drops its lines.
 */
#include "sim_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quillon::sim {

CallTrace::~CallTrace() {
  if (fd_ >= 0) ::close(fd_);
}

bool CallTrace::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void CallTrace::line(const std::string& text) {
  if (fd_ < 0) return;
  const std::string with_newline = text + '\n';
  const char* data = with_newline.data();
  std::size_t left = with_newline.size();
  // write may take only part of the line, so the loop moves past what went out and sends the rest.
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk ends the trace, not the program
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(bytes[i]));
    text += byte;
  }
  return text;
}

}  // namespace quillon::sim
