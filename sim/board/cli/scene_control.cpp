#include "cli/scene_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim_types.h"  // SimError

namespace quillon::sim {
namespace {

bool is_null_device(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// A source that ends or pauses like a person's input; a device such as
// /dev/zero or /dev/urandom never does.
bool acceptable(int fd, bool standard_input) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd))) return true;
  return standard_input && (S_ISSOCK(st.st_mode) || is_null_device(st));
}

}  // namespace

std::string escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

SceneControl::SceneControl(const std::string& source) : source_(source) {
  const std::string kinds = ": not a regular file, FIFO or terminal";
  if (source == "-") {
    fd_ = STDIN_FILENO;  // read only when poll says so: its flags are the shell's, left alone
    if (!acceptable(fd_, true)) throw SimError("--control: standard input" + kinds);
    return;
  }
  // Non-blocking open: a FIFO without a writer yet must not hold up the start.
  fd_ = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw SimError("--control: cannot open " + source + ": " + std::strerror(errno));
  own_fd_ = true;
  if (!acceptable(fd_, false)) {
    ::close(fd_);
    fd_ = -1;
    throw SimError("--control: " + source + kinds);
  }
  struct stat st {};
  fifo_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
}

SceneControl::~SceneControl() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

SceneControl::Input SceneControl::take() {
  Input in;
  std::size_t taken = 0;
  while (!ended_ && taken < kMaxReadPerCall) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n == 0 && fifo_ && own_fd_) {
      writer_gone(in);
      break;
    }
    if (n <= 0) {
      ended_ = true;  // end of the input: its last line ends here; the scene stays as it is
      if (!partial_.empty() || overlong_) end_line(in);
      break;
    }
    taken += static_cast<std::size_t>(n);
    accept(buf, static_cast<std::size_t>(n), in);
  }
  return in;
}

void SceneControl::accept(const char* data, std::size_t size, Input& in) {
  while (size > 0) {
    const void* nl = std::memchr(data, '\n', size);
    const std::size_t piece = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
    if (!overlong_) {
      if (partial_.size() + piece > kMaxLine) {
        overlong_ = true;
        partial_.clear();
      } else {
        partial_.append(data, piece);
      }
    }
    if (nl == nullptr) return;
    end_line(in);
    data += piece + 1;
    size -= piece + 1;
  }
}

void SceneControl::end_line(Input& in) {
  if (overlong_) {
    in.problems.push_back("a line longer than " + std::to_string(kMaxLine) + " bytes, ignored");
  } else if (partial_.find('\0') != std::string::npos) {
    in.problems.push_back("a line with a NUL byte, ignored: '" + escaped_text(partial_) + "'");
  } else {
    in.lines.push_back(partial_);
  }
  partial_.clear();
  overlong_ = false;
}

// Every writer of the FIFO has closed it. A line it left unfinished is no
// command (the next writer's text must not be joined to it); the FIFO is
// opened afresh, so poll waits for the next writer instead of reporting the
// hang-up over and over.
void SceneControl::writer_gone(Input& in) {
  if (!partial_.empty() || overlong_) {
    in.problems.push_back("a line its writer left unfinished, ignored: '" + escaped_text(partial_) + "'");
  }
  partial_.clear();
  overlong_ = false;
  const int fresh = ::open(source_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fresh < 0) {
    ended_ = true;
    in.problems.push_back("cannot open " + escaped_text(source_) + " again: " + std::strerror(errno));
    return;
  }
  ::close(fd_);
  fd_ = fresh;
}

}  // namespace quillon::sim
