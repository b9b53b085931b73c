// quillon-pi: prints the TSL2581's ID, configures it and prints lux about
// every half second until SIGINT, SIGTERM or SIGHUP, then releases the I2C
// pins and the library. Root is given up once the controller is set up.
#include <cstdio>

#include "DEV_Config.h"
#include "measuring_loop.h"
#include "mqtt_output.h"
#include "privileges.h"
#include "stop_signals.h"

int main(int argc, char* argv[]) {
  // The password file is read here, while the program is still root.
  const MqttSettings mqtt = mqtt_settings_from_command_line(argc, argv, "quillon-pi");
  // The start lines of DEV_ModuleInit go through stdio: each must be out
  // before the program's own lines, which are written directly.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  // A stop asked for during the library's start is held and runs right after.
  stop_signals_install();
  if (DEV_ModuleInit() != 0) return 1;
  if (!drop_root()) end_program(1);
  mqtt_output_start(mqtt, "quillon-pi");
  run_measuring_loop();
}
