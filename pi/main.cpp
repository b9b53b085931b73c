// quillon-pi: prints the TSL2581's ID, configures it and prints lux about
// every half second until SIGINT, SIGTERM or SIGHUP, then releases the I2C
// pins and the library. Root is given up once the controller is set up.
// Options choose the sensor's setting and the output (--help).
#include "DEV_Config.h"
#include "measuring_loop.h"
#include "mqtt_output.h"
#include "privileges.h"
#include "program_start.h"
#include "standard_streams.h"
#include "stop_signals.h"

// BSC1: the controller the kernel's own driver serves as i2c-1, locked as such.
constexpr char kLockedBus[] = "/dev/i2c-1";

int main(int argc, char* argv[]) {
  // Before any open: a closed standard stream must not lend its number to a device.
  if (!standard_streams_open()) return 1;
  // Before anything else is opened: a bad command line touches nothing.
  const quillon::ProgramOptions options =
      quillon::start_program(argc, argv, program_build("quillon-pi", nullptr), kLockedBus);
  // A stop asked for during the library's start is held and runs right after
  // it, or at once while a start line waits for room on standard output.
  stop_signals_install();
  if (quillon::start_device_layer(options, DEV_ModuleInit) != 0) return 1;
  if (!drop_root()) end_program(1);
  mqtt_output_start(options.mqtt, options.program.c_str(), options.once);
  run_measuring_loop(options);
}
