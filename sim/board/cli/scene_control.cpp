#include "cli/scene_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim_types.h"  // SimError

namespace quillon::sim {

SceneControl::SceneControl(const std::string& source) : source_(source) {
  if (source == "-") {
    fd_ = STDIN_FILENO;  // read only when poll says so: its flags are the shell's, left alone
    return;
  }
  // Non-blocking open: a FIFO without a writer yet must not hold up the start.
  fd_ = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw SimError("--control: cannot open " + source + ": " + std::strerror(errno));
  own_fd_ = true;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
    keep_open_fd_ = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
}

SceneControl::~SceneControl() {
  if (keep_open_fd_ >= 0) ::close(keep_open_fd_);
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

std::vector<std::string> SceneControl::take_lines() {
  std::vector<std::string> lines;
  while (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      ended_ = true;  // end of the input: the scene stays as it is
      break;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
  }
  for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
    lines.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  if (ended_ && !partial_.empty()) {
    lines.push_back(partial_);
    partial_.clear();
  }
  return lines;
}

}  // namespace quillon::sim
