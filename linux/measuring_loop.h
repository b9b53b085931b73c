// The measuring loop shared by the Linux programs: the ID line, the sensor's
// set-up and one reading per pass in the chosen format, until a stop signal
// (or, with --once or --calibrate, until it has what it needs). The
// program's device layer is up (DEV_ModuleInit returned 0) and the stop
// signals are installed.
#pragma once

#include "program_options.h"
#include "reading_record.h"

// Called with each pass's record after its output (not while calibrating):
// the MQTT publisher; none by default.
using PassObserver = void (*)(const quillon::ReadingRecord& record);
void set_pass_observer(PassObserver observer);

// The settings this program was built with, which its options default to.
quillon::ProgramBuild program_build(const char* name, const char* default_bus);

[[noreturn]] void run_measuring_loop(const quillon::ProgramOptions& options);
