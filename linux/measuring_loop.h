// The measuring loop shared by the Linux programs: the ID line, the sensor's
// set-up and one reading per pass in the chosen format, until a stop signal
// (or, with --once or --calibrate, until it has what it needs). The
// program's device layer is up (DEV_ModuleInit returned 0) and the stop
// signals are installed.
#pragma once

#include "program_options.h"

// The settings this program was built with, which its options default to.
quillon::ProgramBuild program_build(const char* name, const char* default_bus);

[[noreturn]] void run_measuring_loop(const quillon::ProgramOptions& options);
