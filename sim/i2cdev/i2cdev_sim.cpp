// Simulated kernel i2c-dev interface, preloaded (LD_PRELOAD) into the real
// quillon-i2c: open, ioctl, read, write and close on the bus device path are
// answered from the shared TSL2581 model, everything else goes to the C
// library. Pauses (ppoll with no descriptors, as the programs sleep) last
// QUILLON_SIM_TIME_SCALE times their length. Settings: i2cdev_settings.h.
//
// Trace lines, one per call on the bus device and per pause:
//   open /dev/i2c-1 -> 0              (or -> ENOENT, the errno's name)
//   ioctl I2C_FUNCS -> 0              ioctl I2C_SLAVE 39 -> 0
//   write 80 01 -> 2                  (bytes sent, then the result or errno)
//   ioctl I2C_RDWR w39 D4 r39 9B -> 2 (each message: w or r, address, the
//                                     bytes sent or arrived; then the result)
//   read 39 9B -> 1                   pause 500
//   close
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <poll.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i2cdev_settings.h"
#include "sensor_session.h"
#include "sim_trace.h"

#ifndef QUILLON_I2C_BUS
#define QUILLON_I2C_BUS "/dev/i2c-1"
#endif

namespace {

using quillon::sim::CallTrace;
using quillon::sim::hex_bytes;
using quillon::sim::I2cDevSimSettings;
using quillon::sim::SensorSession;
using quillon::sim::Tsl2581Model;

// The C library's own functions, found once.
template <typename Function>
Function real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "i2c-dev simulator: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using PpollFn = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);

int real_open(const char* path, int flags, mode_t mode) {
  static const auto fn = real<OpenFn>("open");
  return fn(path, flags, mode);
}
int real_openat(int dir, const char* path, int flags, mode_t mode) {
  static const auto fn = real<OpenatFn>("openat");
  return fn(dir, path, flags, mode);
}
int real_close(int fd) {
  static const auto fn = real<CloseFn>("close");
  return fn(fd);
}
ssize_t real_read(int fd, void* buf, size_t len) {
  static const auto fn = real<ReadFn>("read");
  return fn(fd, buf, len);
}
ssize_t real_write(int fd, const void* buf, size_t len) {
  static const auto fn = real<WriteFn>("write");
  return fn(fd, buf, len);
}
int real_ioctl(int fd, unsigned long request, void* arg) {
  static const auto fn = real<IoctlFn>("ioctl");
  return fn(fd, request, arg);
}
int real_ppoll(struct pollfd* fds, nfds_t nfds, const struct timespec* timeout, const sigset_t* mask) {
  static const auto fn = real<PpollFn>("ppoll");
  return fn(fds, nfds, timeout, mask);
}

const char* lookup_env(const char* name) { return std::getenv(name); }

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "i2c-dev simulator: %s\n", why.c_str());
  std::exit(2);
}

I2cDevSimSettings read_settings() {
  I2cDevSimSettings settings;
  if (const auto error = quillon::sim::parse_i2cdev_sim_settings(lookup_env, settings)) give_up(*error);
  return settings;
}

std::string errno_text(int error) {
  const char* name = quillon::sim::errno_name(error);
  return name != nullptr ? name : std::to_string(error);
}

// " w39" or " r39": the direction and address of a message.
std::string message_head(const struct i2c_msg& msg) {
  char head[8];
  std::snprintf(head, sizeof head, " %c%02X", (msg.flags & I2C_M_RD) != 0 ? 'r' : 'w', static_cast<unsigned>(msg.addr));
  return head;
}

// The descriptor the program holds for the bus device (a /dev/null of its
// own, so the number is really taken); -1 while none is open. Read before
// anything else, so calls on other descriptors never build the simulation.
int bus_fd = -1;

struct Simulation {
  I2cDevSimSettings settings = read_settings();
  SensorSession session{settings.common};
  CallTrace trace;
  uint16_t slave = 0;
  int access = O_RDWR;  // the open's access mode

  Simulation() {
    const std::string& path = settings.common.trace_path;
    if (!path.empty() && !trace.open(path)) give_up("QUILLON_SIM_TRACE=\"" + path + "\": " + std::strerror(errno));
  }

  // One transfer: messages in order, a repeated start between them, one stop
  // at the end. Returns 0, or the errno of the refusal. `text` gets each
  // message: its head, the bytes it was to send or the bytes that arrived.
  int transfer(struct i2c_msg* messages, std::size_t count, std::string& text) {
    const bool address_refused = session.next_transfer_faulted();
    const bool byte_refused = settings.byte_fault_at.count(session.transfers()) != 0;
    // The last byte the master writes in the transfer.
    std::size_t last_write = count;
    for (std::size_t m = 0; m < count; ++m) {
      if ((messages[m].flags & I2C_M_RD) == 0 && messages[m].len > 0) last_write = m;
    }
    Tsl2581Model& sensor = session.sensor_now();
    int error = 0;
    for (std::size_t m = 0; m < count; ++m) {
      struct i2c_msg& msg = messages[m];
      const bool read = (msg.flags & I2C_M_RD) != 0;
      text += message_head(msg);
      if (!read) text += hex_bytes(msg.buf, msg.len);
      if (error != 0) continue;
      if (address_refused || !sensor.address(static_cast<uint8_t>(msg.addr), read)) {
        error = settings.fault_errno.value_or(settings.adapter->address_nack_errno);
        continue;
      }
      for (uint16_t i = 0; i < msg.len && error == 0; ++i) {
        if (read) {
          msg.buf[i] = sensor.read_byte();
        } else if ((byte_refused && m == last_write && i + 1 == msg.len) || !sensor.write_byte(msg.buf[i])) {
          error = settings.fault_errno.value_or(settings.adapter->byte_nack_errno);
        }
      }
      if (read && error == 0) text += hex_bytes(msg.buf, msg.len);
    }
    sensor.stop();
    return error;
  }
};

Simulation& sim() {
  static Simulation simulation;
  return simulation;
}

// Messages refused before the bus: each head, and the bytes a write was to send.
std::string unsent_text(const struct i2c_msg* messages, std::size_t count) {
  std::string text;
  for (std::size_t m = 0; m < count; ++m) {
    text += message_head(messages[m]);
    if ((messages[m].flags & I2C_M_RD) == 0) text += hex_bytes(messages[m].buf, messages[m].len);
  }
  return text;
}

bool is_bus_path(const char* path) { return path != nullptr && std::strcmp(path, QUILLON_I2C_BUS) == 0; }

int open_bus(int flags) {
  Simulation& s = sim();
  s.session.call();
  if (s.settings.open_errno != 0) {
    s.trace.line(std::string("open ") + QUILLON_I2C_BUS + " -> " + errno_text(s.settings.open_errno));
    errno = s.settings.open_errno;
    return -1;
  }
  const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
  if (fd < 0) return -1;
  bus_fd = fd;
  s.slave = 0;
  s.access = flags & O_ACCMODE;
  s.session.restart_clock();
  s.trace.line(std::string("open ") + QUILLON_I2C_BUS + " -> 0");
  return fd;
}

int fail(Simulation& s, const std::string& text, int error) {
  s.trace.line(text + " -> " + errno_text(error));
  errno = error;
  return -1;
}

int bus_ioctl(unsigned long request, void* arg) {
  Simulation& s = sim();
  s.session.call();
  switch (request) {
    case I2C_FUNCS: {
      const unsigned long smbus = I2C_FUNC_SMBUS_EMUL;
      *static_cast<unsigned long*>(arg) = s.settings.smbus_only ? smbus : (I2C_FUNC_I2C | smbus);
      s.trace.line("ioctl I2C_FUNCS -> 0");
      return 0;
    }
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
      const auto address = reinterpret_cast<unsigned long>(arg);
      char text[40];
      std::snprintf(text, sizeof text, "ioctl %s %02lX", request == I2C_SLAVE ? "I2C_SLAVE" : "I2C_SLAVE_FORCE",
                    address);
      if (address > 0x7F) return fail(s, text, EINVAL);
      if (request == I2C_SLAVE && s.settings.address_busy) return fail(s, text, EBUSY);
      s.slave = static_cast<uint16_t>(address);
      s.trace.line(std::string(text) + " -> 0");
      return 0;
    }
    case I2C_RDWR: {
      auto* data = static_cast<struct i2c_rdwr_ioctl_data*>(arg);
      std::string text = "ioctl I2C_RDWR";
      if (s.settings.smbus_only) return fail(s, text, EOPNOTSUPP);
      if (data == nullptr || data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return fail(s, text, EINVAL);
      if (const int refused = quillon::sim::refused_by_adapter(*s.settings.adapter, data->msgs, data->nmsgs)) {
        return fail(s, text + unsent_text(data->msgs, data->nmsgs), refused);
      }
      const int error = s.transfer(data->msgs, data->nmsgs, text);
      if (error != 0) return fail(s, text, error);
      s.trace.line(text + " -> " + std::to_string(data->nmsgs));
      return static_cast<int>(data->nmsgs);
    }
    default: return fail(s, "ioctl " + std::to_string(request), ENOTTY);
  }
}

ssize_t bus_rw(void* buf, std::size_t len, bool read) {
  Simulation& s = sim();
  s.session.call();
  struct i2c_msg msg = {s.slave, static_cast<uint16_t>(read ? I2C_M_RD : 0), static_cast<uint16_t>(len),
                        static_cast<uint8_t*>(buf)};
  std::string text = read ? "read" : "write";
  // The file's access mode is checked before the adapter sees anything.
  if (s.access == (read ? O_WRONLY : O_RDONLY)) return fail(s, text + unsent_text(&msg, 1).substr(4), EBADF);
  if (const int refused = quillon::sim::refused_by_adapter(*s.settings.adapter, &msg, 1)) {
    return fail(s, text + unsent_text(&msg, 1).substr(4), refused);
  }
  std::string bytes;
  const int error = s.transfer(&msg, 1, bytes);
  // " w39 80 01": the message's bytes without its head.
  text += bytes.substr(4);
  if (error != 0) return fail(s, text, error);
  s.trace.line(text + " -> " + std::to_string(len));
  return static_cast<ssize_t>(len);
}

// A pause of the program: no descriptors, a time-out.
bool is_pause(const struct pollfd* fds, nfds_t nfds, const struct timespec* timeout) {
  return bus_fd >= 0 && fds == nullptr && nfds == 0 && timeout != nullptr;
}

int pause_scaled(const struct timespec* timeout, const sigset_t* mask) {
  Simulation& s = sim();
  const double ns = static_cast<double>(timeout->tv_sec) * 1e9 + static_cast<double>(timeout->tv_nsec);
  const auto ms = static_cast<unsigned int>(std::llround(ns / 1e6));
  s.session.call();
  s.trace.line("pause " + std::to_string(ms));
  const auto scaled = static_cast<long long>(std::llround(ns * s.settings.common.time_scale));
  struct timespec length = {};
  length.tv_sec = static_cast<time_t>(scaled / 1'000'000'000LL);
  length.tv_nsec = static_cast<long>(scaled % 1'000'000'000LL);
  return real_ppoll(nullptr, 0, &length, mask);
}

// open and openat take a mode argument only when they may create a file.
bool takes_mode(int flags) { return (flags & (O_CREAT | O_TMPFILE)) != 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    // The analyzer loses the va_start in functions that stand in for libc's.
    mode = static_cast<mode_t>(va_arg(args, unsigned int));  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
  }
  return is_bus_path(path) ? open_bus(flags) : real_open(path, flags, mode);
}

// The 64-bit-offset names are the same calls on a 64-bit C library.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char* path, int flags) { return is_bus_path(path) ? open_bus(flags) : real_open(path, flags, 0); }
int __open64_2(const char* path, int flags) { return __open_2(path, flags); }

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    // The analyzer loses the va_start in functions that stand in for libc's.
    mode = static_cast<mode_t>(va_arg(args, unsigned int));  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
  }
  return is_bus_path(path) ? open_bus(flags) : real_openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

int __openat_2(int dir, const char* path, int flags) {
  return is_bus_path(path) ? open_bus(flags) : real_openat(dir, path, flags, 0);
}
int __openat64_2(int dir, const char* path, int flags) { return __openat_2(dir, path, flags); }

int close(int fd) {
  if (fd >= 0 && fd == bus_fd) {
    Simulation& s = sim();
    s.session.call();
    s.trace.line("close");
    bus_fd = -1;
  }
  return real_close(fd);
}

ssize_t read(int fd, void* buf, size_t len) {
  return fd >= 0 && fd == bus_fd ? bus_rw(buf, len, true) : real_read(fd, buf, len);
}

ssize_t __read_chk(int fd, void* buf, size_t len, size_t buflen) {
  if (len > buflen) std::abort();
  return read(fd, buf, len);
}

ssize_t write(int fd, const void* buf, size_t len) {
  return fd >= 0 && fd == bus_fd ? bus_rw(const_cast<void*>(buf), len, false) : real_write(fd, buf, len);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  return fd >= 0 && fd == bus_fd ? bus_ioctl(request, arg) : real_ioctl(fd, request, arg);
}

int ppoll(struct pollfd* fds, nfds_t nfds, const struct timespec* timeout, const sigset_t* mask) {
  return is_pause(fds, nfds, timeout) ? pause_scaled(timeout, mask) : real_ppoll(fds, nfds, timeout, mask);
}

int __ppoll_chk(struct pollfd* fds, nfds_t nfds, const struct timespec* timeout, const sigset_t* mask, size_t fdslen) {
  if (fdslen / sizeof(*fds) < nfds) std::abort();
  return ppoll(fds, nfds, timeout, mask);
}

}  // extern "C"
