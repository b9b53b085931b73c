// Command line, lock and device start; see program_start.h.
#include "program_start.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus_lock.h"
#include "console_output.h"

namespace quillon {
namespace {

// Before the device layer is up, nothing needs releasing: plain stdio.
[[noreturn]] void end_with(int status, FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
  std::exit(status);
}

bool status_lines_on_stderr(const ProgramOptions& options) {
  return options.format != OutputFormat::Text || options.calibrate_milli_lux.has_value();
}

}  // namespace

ProgramOptions start_program(int argc, const char* const* argv, const ProgramBuild& build, const char* lock_bus) {
  ProgramOptions options;
  const ParseResult parsed = parse_program_options(argc, argv, build, options);
  switch (parsed.outcome) {
    case ParseOutcome::Help:
    case ParseOutcome::Version: end_with(0, stdout, parsed.text);
    case ParseOutcome::BadInput: end_with(kExitBadInput, stderr, parsed.text);
    case ParseOutcome::Run: break;
  }
  // The password is read now, before the bus and before quillon-pi gives up root.
  if (const std::string error = mqtt_read_password(options.mqtt); !error.empty()) {
    end_with(1, stderr, options.program + ": " + error + "\n");
  }
  std::string why;
  const std::string bus = lock_bus != nullptr ? lock_bus : options.bus;
  if (!take_bus_lock(bus_lock_name(bus), why)) end_with(1, stderr, options.program + ": " + why + "\n");
  if (status_lines_on_stderr(options)) console_status_to_stderr();
  return options;
}

uint8_t start_device_layer(const ProgramOptions& options, uint8_t (*module_init)()) {
  if (!status_lines_on_stderr(options)) return module_init();
  // The device layers print their start line on standard output.
  std::fflush(stdout);
  const int records = ::dup(STDOUT_FILENO);
  if (records < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror(options.program.c_str());
    return 1;
  }
  const uint8_t result = module_init();
  std::fflush(stdout);
  ::dup2(records, STDOUT_FILENO);
  ::close(records);
  return result;
}

}  // namespace quillon
