// The Linux programs' command line: GNU-style options (`--name value` or
// `--name=value`) read from one table, so a new option is one row and one
// field. Nothing here touches the bus: a bad command line is refused before
// the program opens anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mqtt_settings.h"

namespace quillon {

enum class OutputFormat { Text, Json, Csv };

// What a program is and the settings it was built with, which its options
// default to.
struct ProgramBuild {
  const char* name;         // "quillon-i2c"
  const char* version;      // "1.0.0"
  const char* default_bus;  // nullptr: the program has no --bus (quillon-pi)
  uint8_t gain_index;       // 0 1x, 1 8x, 2 16x, 3 111x
  uint16_t cycles;
  uint32_t pause_ms;
  uint16_t threshold_low;
  uint16_t threshold_high;
  bool auto_range;
};

inline constexpr uint64_t kFactorOne = 1'000'000;  // a factor of 1, in millionths

struct ProgramOptions {
  std::string program;  // the program's name, for its messages
  std::string bus;      // empty for a program without --bus
  uint8_t gain_index = 2;
  bool auto_gain = false;
  uint16_t cycles = 148;
  uint32_t interval_ms = 500;
  std::optional<std::pair<uint16_t, uint16_t>> thresholds;  // programmed only when given
  uint64_t attenuation = kFactorOne;                        // lux x F, F in millionths
  std::optional<unsigned> decimals;                         // text lines; none: whole lux as ever
  OutputFormat format = OutputFormat::Text;
  bool once = false;
  std::optional<uint64_t> calibrate_milli_lux;  // the reference illuminance
  std::string prom_file;                        // empty: none
  MqttSettings mqtt;                            // --mqtt and the --mqtt-* options
  // The options as given, for the command line --calibrate suggests.
  std::vector<std::string> arguments;
  // Options given on the command line, by name, for the conflict checks.
  std::vector<std::string> given;

  bool was_given(const char* name) const;
};

enum class ParseOutcome { Run, Help, Version, BadInput };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Run;
  // Help and Version: the text for standard output. BadInput: the one line
  // for standard error, newline included.
  std::string text;
};

// Reads argv[1..argc-1] into `options` (filled with the build's defaults
// first).
ParseResult parse_program_options(int argc, const char* const* argv, const ProgramBuild& build,
                                  ProgramOptions& options);

}  // namespace quillon
