// The measuring loop shared by the Linux programs: the ID line, the sensor's
// set-up and one line per pass, until a stop signal. The program's device
// layer is up (DEV_ModuleInit returned 0) and the stop signals are installed.
#pragma once

[[noreturn]] void run_measuring_loop();
