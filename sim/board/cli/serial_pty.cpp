#include "cli/serial_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_types.h"  // SimError

namespace quillon::sim {
namespace {

[[noreturn]] void fail(const char* what) {
  throw SimError(std::string("--serial pty: ") + what + ": " + std::strerror(errno));
}

}  // namespace

SerialPty::SerialPty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) fail("cannot open a pseudo-terminal");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("cannot unlock the pseudo-terminal");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("no name for the pseudo-terminal");
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("cannot open its terminal side");
  termios t{};
  if (::tcgetattr(slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
}

SerialPty::~SerialPty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void SerialPty::write(std::uint8_t byte) {
  for (;;) {
    const ssize_t n = ::write(master_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return;  // written, or lost (EAGAIN: nobody reads)
  }
}

std::string SerialPty::read_available() {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

}  // namespace quillon::sim
