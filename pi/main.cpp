// quillon-pi: prints the TSL2581's ID, configures it and prints lux about
// every half second until SIGINT, SIGTERM or SIGHUP, then releases the I2C
// pins and the library. Root is given up once the controller is set up.
#include "DEV_Config.h"
#include "measuring_loop.h"
#include "privileges.h"
#include "standard_streams.h"
#include "stop_signals.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // Before any open: a closed standard stream must not lend its number to a device.
  if (!standard_streams_open()) return 1;
  // A stop asked for during the library's start is held and runs right after
  // it, or at once while a start line waits for room on standard output.
  stop_signals_install();
  if (DEV_ModuleInit() != 0) return 1;
  if (!drop_root()) end_program(1);
  run_measuring_loop();
}
