// quillon-i2c: quillon-pi's measuring loop on the kernel's i2c-dev interface.
// Prints the TSL2581's ID, configures it and prints lux about every half
// second until SIGINT, SIGTERM or SIGHUP, then closes the bus device. Runs as
// any user who may open the device; never touches /dev/mem. Options choose
// the bus, the sensor's setting and the output (--help).
#include "DEV_Config.h"
#include "measuring_loop.h"
#include "mqtt_output.h"
#include "program_start.h"
#include "standard_streams.h"
#include "stop_signals.h"

int main(int argc, char* argv[]) {
  // Before any open: a closed standard stream must not lend its number to a device.
  if (!standard_streams_open()) return 1;
  // Before anything else is opened: a bad command line touches nothing.
  const quillon::ProgramOptions options =
      quillon::start_program(argc, argv, program_build("quillon-i2c", QUILLON_I2C_BUS), nullptr);
  DEV_Set_Bus_Device(options.bus.c_str());
  // A stop asked for while the device opens is held and runs right after.
  stop_signals_install();
  if (quillon::start_device_layer(options, DEV_ModuleInit) != 0) return 1;
  mqtt_output_start(options.mqtt, options.program.c_str(), options.once);
  run_measuring_loop(options);
}
