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

void SerialPty::keep_raw() {
  termios now{};
  if (::tcgetattr(slave_, &now) != 0) return;
  termios raw = now;
  ::cfmakeraw(&raw);
  // The speed is the terminal program's to choose; echo, line editing and
  // output translation would change the console's bytes or send them back.
  if (raw.c_iflag == now.c_iflag && raw.c_oflag == now.c_oflag && raw.c_lflag == now.c_lflag &&
      raw.c_cflag == now.c_cflag) {
    return;
  }
  ::tcsetattr(slave_, TCSANOW, &raw);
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
  // A terminal program may have changed the mode: raw again, now and then.
  if (++mode_checks_ % kModeCheckEvery == 0) keep_raw();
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
