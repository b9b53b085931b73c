// Simulated bcm2835 library: the calls quillon-pi makes, with the declarations
// of the real <bcm2835.h>, driving the TSL2581 model over a simulated BSC1
// master. Settings and the trace format: sim_settings.h and below.
//
// Trace lines, one per call:
//   bcm2835_init -> 1                 bcm2835_i2c_begin -> 1
//   bcm2835_i2c_setSlaveAddress 39    bcm2835_i2c_set_baudrate 100000
//   bcm2835_i2c_setClockDivider 1376  bcm2835_delay 2000
//   bcm2835_i2c_write 80 01 -> 0      (bytes sent, then the reason code)
//   bcm2835_i2c_read 9B -> 0          (bytes that arrived, then the reason code)
//   bcm2835_i2c_end                   bcm2835_close
//
// quillon-pi pauses on its own clock rather than in bcm2835_delay (so that a
// stop signal ends a pause at once); the simulator lends it the length of
// each pause, scaled like its other waits, and traces the pause as the
// library call it stands for: bcm2835_delay 500.
#include <bcm2835.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "../../linux/pause_length.h"
#include "bus_clock.h"
#include "sensor_session.h"
#include "sim_settings.h"
#include "sim_trace.h"

namespace {

using quillon::sim::Bcm2835SimSettings;
using quillon::sim::CallTrace;
using quillon::sim::SensorSession;

const char* lookup_env(const char* name) { return std::getenv(name); }

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "bcm2835 simulator: %s\n", why.c_str());
  std::exit(2);
}

Bcm2835SimSettings read_settings() {
  Bcm2835SimSettings settings;
  if (const auto error = quillon::sim::parse_bcm2835_sim_settings(lookup_env, settings)) give_up(*error);
  return settings;
}

struct Simulation {
  SensorSession session{read_settings()};
  const Bcm2835SimSettings& settings = session.settings();
  CallTrace trace;
  bool mapped = false;  // between a successful bcm2835_init and bcm2835_close
  bool i2c_on = false;  // between a successful bcm2835_i2c_begin and bcm2835_i2c_end
  uint8_t slave = 0;
  uint16_t divider = quillon::sim::kBscResetDivider;
  bool told_too_fast = false;

  Simulation() {
    if (!settings.trace_path.empty() && !trace.open(settings.trace_path)) {
      give_up("QUILLON_SIM_TRACE=\"" + settings.trace_path + "\": " + std::strerror(errno));
    }
  }

  Simulation& call() {
    session.call();
    return *this;
  }

  // A fault injected at this transfer, or no controller to carry it: nothing
  // reaches the sensor and the master reports a NACK, as for an absent slave.
  bool transfer_lost() {
    if (i2c_on) check_clock();
    return session.next_transfer_faulted() || !i2c_on;
  }

  // A bus clocked above the sensor's limit, said once per run.
  void check_clock() {
    if (told_too_fast) return;
    if (const auto why = quillon::sim::scl_too_fast(settings.core_clock_mhz, divider)) {
      std::fprintf(stderr, "bcm2835 simulator: %s\n", why->c_str());
      told_too_fast = true;
    }
  }

  uint8_t write(const char* buf, uint32_t len) {
    if (transfer_lost()) return BCM2835_I2C_REASON_ERROR_NACK;
    auto& sensor = session.sensor_now();
    bool ack = sensor.address(slave, false);
    for (uint32_t i = 0; ack && i < len; ++i) ack = sensor.write_byte(static_cast<uint8_t>(buf[i]));
    sensor.stop();
    return ack ? BCM2835_I2C_REASON_OK : BCM2835_I2C_REASON_ERROR_NACK;
  }

  // Stores only bytes that arrive; on a NACK the buffer keeps what it held.
  uint8_t read(char* buf, uint32_t len) {
    if (transfer_lost()) return BCM2835_I2C_REASON_ERROR_NACK;
    auto& sensor = session.sensor_now();
    const bool ack = sensor.address(slave, true);
    if (ack) {
      for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>(sensor.read_byte());
    }
    sensor.stop();
    return ack ? BCM2835_I2C_REASON_OK : BCM2835_I2C_REASON_ERROR_NACK;
  }
};

Simulation& sim() {
  static Simulation simulation;
  return simulation;
}

// Each traced call: counted, and possibly the moment of a signal.
Simulation& call() { return sim().call(); }

struct timespec as_timespec(uint64_t ns) {
  struct timespec length = {};
  length.tv_sec = static_cast<decltype(length.tv_sec)>(ns / 1'000'000'000u);
  length.tv_nsec = static_cast<decltype(length.tv_nsec)>(ns % 1'000'000'000u);
  return length;
}

std::string hex_bytes(const char* buf, uint32_t len) {
  return quillon::sim::hex_bytes(reinterpret_cast<const uint8_t*>(buf), len);
}

}  // namespace

extern "C" {

int bcm2835_init(void) {
  Simulation& s = call();
  s.session.restart_clock();
  if (s.settings.init_fail) {
    // The real library's complaint when /dev/mem cannot be opened.
    std::fprintf(stderr, "bcm2835_init: Unable to open /dev/mem: No such file or directory\n");
    s.trace.line("bcm2835_init -> 0");
    return 0;
  }
  s.mapped = true;
  s.trace.line("bcm2835_init -> 1");
  return 1;
}

int bcm2835_close(void) {
  Simulation& s = call();
  s.mapped = false;
  s.i2c_on = false;
  s.trace.line("bcm2835_close");
  return 1;
}

int bcm2835_i2c_begin(void) {
  Simulation& s = call();
  s.i2c_on = s.mapped && !s.settings.begin_fail;
  s.trace.line(s.i2c_on ? "bcm2835_i2c_begin -> 1" : "bcm2835_i2c_begin -> 0");
  return s.i2c_on ? 1 : 0;
}

void bcm2835_i2c_end(void) {
  Simulation& s = call();
  s.i2c_on = false;
  s.trace.line("bcm2835_i2c_end");
}

void bcm2835_i2c_setSlaveAddress(uint8_t addr) {
  Simulation& s = call();
  s.slave = addr;
  char text[48];
  std::snprintf(text, sizeof text, "bcm2835_i2c_setSlaveAddress %02X", static_cast<unsigned>(addr));
  s.trace.line(text);
}

void bcm2835_i2c_set_baudrate(uint32_t baudrate) {
  Simulation& s = call();
  s.divider = quillon::sim::baudrate_divider(baudrate);
  s.trace.line("bcm2835_i2c_set_baudrate " + std::to_string(baudrate));
}

void bcm2835_i2c_setClockDivider(uint16_t divider) {
  Simulation& s = call();
  s.divider = divider;
  s.trace.line("bcm2835_i2c_setClockDivider " + std::to_string(divider));
}

uint8_t bcm2835_i2c_write(const char* buf, uint32_t len) {
  Simulation& s = call();
  const uint8_t reason = s.write(buf, len);
  s.trace.line("bcm2835_i2c_write" + hex_bytes(buf, len) + " -> " + std::to_string(reason));
  return reason;
}

uint8_t bcm2835_i2c_read(char* buf, uint32_t len) {
  Simulation& s = call();
  const uint8_t reason = s.read(buf, len);
  const uint32_t arrived = reason == BCM2835_I2C_REASON_OK ? len : 0;
  s.trace.line("bcm2835_i2c_read" + hex_bytes(buf, arrived) + " -> " + std::to_string(reason));
  return reason;
}

// One nanosleep, as in the real library: a signal handler cuts it short.
void bcm2835_delay(unsigned int millis) {
  Simulation& s = call();
  s.trace.line("bcm2835_delay " + std::to_string(millis));
  const struct timespec sleeper = as_timespec(s.session.wait_ns(millis));
  nanosleep(&sleeper, nullptr);
}

struct timespec quillon_pause_length(uint32_t ms) {
  Simulation& s = call();
  s.trace.line("bcm2835_delay " + std::to_string(ms));
  return as_timespec(s.session.wait_ns(ms));
}

}  // extern "C"
