// quillon-i2c: quillon-pi's measuring loop on the kernel's i2c-dev interface.
// Prints the TSL2581's ID, configures it and prints lux about every half
// second until SIGINT, SIGTERM or SIGHUP, then closes the bus device. Runs as
// any user who may open the device; never touches /dev/mem.
#include "DEV_Config.h"
#include "measuring_loop.h"
#include "standard_streams.h"
#include "stop_signals.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // Before any open: a closed standard stream must not lend its number to a device.
  if (!standard_streams_open()) return 1;
  // A stop asked for while the device opens is held and runs right after.
  stop_signals_install();
  if (DEV_ModuleInit() != 0) return 1;
  run_measuring_loop();
}
