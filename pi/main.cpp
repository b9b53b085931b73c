// quillon-pi: prints the TSL2581's ID, configures it and prints lux about
// every half second until SIGINT, then releases the I2C pins and the library.
#include <bcm2835.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DEV_Config.h"
#include "TSL2581.h"
#include "sensor_routine.h"
#include "tsl2581_settings.h"

// SIGINT handler: records the stop request only.
void Handler(int signo);

namespace {

constexpr uint8_t kIdMask = 0xF0;
constexpr unsigned int kPassPauseMs = tsl2581::kPassPauseMs;

volatile std::sig_atomic_t stop_requested = 0;

// Runs the stop once the request is seen: stop line, pins and library freed.
void stop_if_requested() {
  if (!stop_requested) return;
  std::puts("\r\nHandler:Program stop\r");
  DEV_ModuleExit();
  std::exit(0);
}

void print_id(uint8_t id) {
  if (DEV_Bus_Failed()) {
    std::printf("READ ID failed: sensor not responding\n\t");
  } else {
    std::printf("READ ID = 0x%02X\n\t", id & kIdMask);
  }
}

// Sets the sensor up and waits for its first integration when that worked;
// a stop request is taken before and after the wait.
void set_up_sensor() {
  const uint32_t wait_ms = tsl2581_set_up();
  stop_if_requested();
  if (wait_ms != 0) bcm2835_delay(wait_ms);
  stop_if_requested();
}

// One reading at the sensor's setting; with auto-range taken again after each
// change of setting, so it comes from one integration at one setting.
uint32_t measure() {
  uint32_t lux = calculateLux(tsl2581_gain_index(), tsl2581_integration_cycles());
  for (uint32_t wait_ms = tsl2581_range_step(); wait_ms != 0; wait_ms = tsl2581_range_step()) {
    stop_if_requested();
    bcm2835_delay(wait_ms);
    stop_if_requested();
    lux = calculateLux(tsl2581_gain_index(), tsl2581_integration_cycles());
  }
  return lux;
}

void print_pass(uint32_t lux) {
  switch (tsl2581_pass_verdict()) {
    case PASS_BUS_FAULT: std::printf("sensor not responding \r\n"); break;
    case PASS_SATURATED: std::printf("too bright: sensor saturated \r\n"); break;
    default: std::printf("lux = %d \r\n", static_cast<int>(lux)); break;
  }
}

// The handler only records the request; the stop runs on the main flow, where
// stdio and the library may be called. bcm2835_delay is one nanosleep, which
// the signal cuts short (nanosleep is never restarted, SA_RESTART or not), so
// the flow sees the request at once even in the middle of a wait.
void install_stop_handler() {
  struct sigaction action = {};
  action.sa_handler = Handler;
  sigemptyset(&action.sa_mask);
  // Writes to a full pipe resume after the handler instead of losing a line.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void Handler(int signo) {
  (void)signo;
  stop_requested = 1;
}

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // Each line reaches a pipe (`| tee lux.log`) as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  if (DEV_ModuleInit() != 0) return 1;
  install_stop_handler();

  const uint8_t id = Read_ID();
  stop_if_requested();
  print_id(id);

  std::puts("---- i2c sensor init ----");
  stop_if_requested();
  // A failed set-up write is reported by the first pass.
  set_up_sensor();

  for (;;) {
    const uint32_t lux = measure();
    stop_if_requested();
    print_pass(lux);
    stop_if_requested();
    // After any failed transfer the sensor is set up again in place of the pause.
    switch (tsl2581_after_pass()) {
      case TSL2581_NEXT_SET_UP_ANNOUNCED: std::puts("---- i2c sensor init ----"); [[fallthrough]];
      case TSL2581_NEXT_SET_UP: set_up_sensor(); break;
      default: bcm2835_delay(kPassPauseMs); break;
    }
    stop_if_requested();
  }
}
