// The start both Linux programs share, before their measuring loop: the
// command line read (--help, --version and bad input end the program here,
// before anything is opened), the bus lock taken, and the device layer's own
// start line sent where the status lines go.
#pragma once

#include <cstdint>

#include "program_options.h"

namespace quillon {

// Exit status of a command line that cannot be carried out.
inline constexpr int kExitBadInput = 2;

// The options; ends the process after --help or --version (0), on bad input
// (2, one line on standard error) and when another program holds the bus
// `lock_bus` names (1).
ProgramOptions start_program(int argc, const char* const* argv, const ProgramBuild& build, const char* lock_bus);

// Runs the device layer's start (DEV_ModuleInit); in the record formats its
// start line goes to standard error with the other status lines.
uint8_t start_device_layer(const ProgramOptions& options, uint8_t (*module_init)());

}  // namespace quillon
