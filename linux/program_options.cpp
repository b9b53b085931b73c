// The option table and its reader. Each row names the option, its value and
// what the value may be (for --help and for the one-line complaint), and the
// function that stores it; rows marked kNeedsBus exist only in programs that
// choose a bus device.
#include "program_options.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "reading_record.h"

namespace quillon {
namespace {

constexpr uint32_t kMaxIntervalMs = 3'600'000;  // an hour
// In the units parse_fixed returns for six decimals, since apply_attenuation compares the two
// directly.
constexpr uint64_t kMaxAttenuation = 1000 * kFactorOne;
constexpr uint64_t kMaxReferenceMilliLux = 200'000'000;  // 200 klx, above direct sunlight

// A whole decimal number within [low, high], digits only.
std::optional<uint64_t> parse_whole(std::string_view text, uint64_t low, uint64_t high) {
  // Twelve digits stay far below the limit of uint64_t, so the sum cannot wrap before the range is
  // checked. Leading zeros count towards the twelve.
  if (text.empty() || text.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A decimal number with at most `digits` places after the point, as a whole
// number of 10^-digits units: "2.5" with 6 digits is 2500000.
std::optional<uint64_t> parse_fixed(std::string_view text, unsigned digits) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // A point needs a digit after it but not before it: ".5" is accepted, "5." and "." are not.
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  // Surplus decimals are refused, not rounded, so the stored value is exactly what was typed.
  if (fraction.size() > digits) return std::nullopt;
  uint64_t value = 0;
  if (!whole.empty()) {
    // Nine digits before the point and the six decimals used at most here make fifteen, well
    // within uint64_t.
    const auto w = parse_whole(whole, 0, 999'999'999);
    if (!w) return std::nullopt;
    value = *w;
  }
  // Runs `digits` times however short the fraction is, which pads it with zeros: "2.5" goes 2, 25,
  // 250 and on to 2500000. A second point, as in "1.2.3", lands in the fraction and fails the
  // digit test.
  for (unsigned i = 0; i < digits; ++i) {
    value *= 10;
    if (i < fraction.size()) {
      const char c = fraction[i];
      if (c < '0' || c > '9') return std::nullopt;
      value += static_cast<uint64_t>(c - '0');
    }
  }
  return value;
}

using Apply = bool (*)(std::string_view value, ProgramOptions& options);

// Only an absolute path is taken; whether the device exists is not looked at here.
bool apply_bus(std::string_view value, ProgramOptions& options) {
  if (value.empty() || value.front() != '/') return false;
  options.bus = std::string(value);
  return true;
}

// A named gain also switches auto off, which is how a program built with auto-range is given a
// fixed gain. auto leaves gain_index as it was. Labels are matched exactly, so "8" is not "8x".
bool apply_gain(std::string_view value, ProgramOptions& options) {
  if (value == "auto") {
    options.auto_gain = true;
    return true;
  }
  for (uint8_t index = 0; index < kGainCount; ++index) {
    if (value == gain_label(index)) {
      options.gain_index = index;
      options.auto_gain = false;
      return true;
    }
  }
  return false;
}

bool apply_cycles(std::string_view value, ProgramOptions& options) {
  const auto cycles = parse_whole(value, 1, 255);
  if (cycles) options.cycles = static_cast<uint16_t>(*cycles);
  return cycles.has_value();
}

// Zero is allowed and means no pause between readings.
bool apply_interval(std::string_view value, ProgramOptions& options) {
  const auto ms = parse_whole(value, 0, kMaxIntervalMs);
  if (ms) options.interval_ms = static_cast<uint32_t>(*ms);
  return ms.has_value();
}

// Splits at the first comma; a further one ends up in the second number and is refused there.
// Equal values pass, and the 0xFFFF bound is what makes the casts to uint16_t lossless.
bool apply_thresholds(std::string_view value, ProgramOptions& options) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  const auto low = parse_whole(value.substr(0, comma), 0, 0xFFFF);
  const auto high = parse_whole(value.substr(comma + 1), 0, 0xFFFF);
  if (!low || !high || *low > *high) return false;
  options.thresholds = std::make_pair(static_cast<uint16_t>(*low), static_cast<uint16_t>(*high));
  return true;
}

// Stores millionths: "0.5" becomes 500000. Zero is refused after scaling, so "0.000000" is caught
// as well as "0".
bool apply_attenuation(std::string_view value, ProgramOptions& options) {
  const auto factor = parse_fixed(value, 6);
  if (!factor || *factor == 0 || *factor > kMaxAttenuation) return false;
  options.attenuation = *factor;
  return true;
}

// Stores thousandths of a lux: "1000.5" becomes 1000500.
bool apply_calibrate(std::string_view value, ProgramOptions& options) {
  const auto milli_lux = parse_fixed(value, 3);
  if (!milli_lux || *milli_lux == 0 || *milli_lux > kMaxReferenceMilliLux) return false;
  options.calibrate_milli_lux = *milli_lux;
  return true;
}

bool apply_decimals(std::string_view value, ProgramOptions& options) {
  const auto decimals = parse_whole(value, 0, 3);
  if (decimals) options.decimals = static_cast<unsigned>(*decimals);
  return decimals.has_value();
}

bool apply_format(std::string_view value, ProgramOptions& options) {
  if (value == "text") {
    options.format = OutputFormat::Text;
  } else if (value == "json") {
    options.format = OutputFormat::Json;
  } else if (value == "csv") {
    options.format = OutputFormat::Csv;
  } else {
    return false;
  }
  return true;
}

bool apply_once(std::string_view /*value*/, ProgramOptions& options) {
  options.once = true;
  return true;
}

bool apply_prom_file(std::string_view value, ProgramOptions& options) {
  // node-exporter's textfile collector reads *.prom files only.
  constexpr std::string_view kSuffix = ".prom";
  // The size test comes first because the subtraction in substr would wrap on a shorter value. It
  // also refuses a bare ".prom", which has no name before the suffix.
  if (value.size() <= kSuffix.size() || value.substr(value.size() - kSuffix.size()) != kSuffix) return false;
  if (value.back() == '/' || value.find('\n') != std::string_view::npos) return false;
  options.prom_file = std::string(value);
  return true;
}

// The --mqtt* rows: each hands its value to the MQTT settings' own checks.
template <const char* kName>
bool apply_mqtt(std::string_view value, ProgramOptions& options) {
  // Only success or failure is passed on: the settings' own message is dropped and the user sees
  // the row's `allowed` text instead, so the two descriptions must agree.
  return mqtt_take_option(kName, value, options.mqtt).empty();
}
// A string literal cannot be a template argument, so each name needs an array of its own. The
// spelling must match what mqtt_take_option compares with, or the option would be refused whatever
// its value.
constexpr char kMqtt[] = "--mqtt";
constexpr char kMqttId[] = "--mqtt-id";
constexpr char kMqttUser[] = "--mqtt-user";
constexpr char kMqttPasswordFile[] = "--mqtt-password-file";
constexpr char kMqttCa[] = "--mqtt-ca";
constexpr char kMqttInsecure[] = "--mqtt-insecure";
constexpr char kMqttDiscoveryPrefix[] = "--mqtt-discovery-prefix";
constexpr char kMqttMinDelta[] = "--mqtt-min-delta";
constexpr char kMqttHeartbeat[] = "--mqtt-heartbeat";

// Tested with a bitwise and, so a further flag needs a bit of its own.
enum OptionFlags : unsigned { kNone = 0, kNeedsBus = 1 };

// The pointers carry meaning. A row whose `value` is set also needs `allowed`, because both the
// help and the complaints print it. A null `apply` is answered by the parser itself, before any
// value is looked for, so only rows that end the program may have one.
struct OptionRow {
  const char* name;     // without the leading dashes
  const char* value;    // nullptr: takes no value
  const char* allowed;  // what the value may be
  const char* help;
  Apply apply;  // nullptr: --help, --version
  unsigned flags;
};

// clang-format off
constexpr OptionRow kOptions[] = {
    {"help", nullptr, "", "print this help and exit", nullptr, kNone},
    {"version", nullptr, "", "print the version and the built-in settings and exit", nullptr, kNone},
    {"bus", "PATH", "a device path such as /dev/i2c-1", "the I2C bus device", apply_bus, kNeedsBus},
    {"gain", "GAIN", "1x, 8x, 16x, 111x or auto",
     "sensor gain; auto steps gain and integration time with the light", apply_gain, kNone},
    {"cycles", "N", "a whole number from 1 to 255", "integration cycles of 2.7 ms", apply_cycles, kNone},
    {"interval", "MS", "a whole number of milliseconds from 0 to 3600000", "pause between readings",
     apply_interval, kNone},
    {"thresholds", "LOW,HIGH", "two raw channel-0 counts from 0 to 65535, LOW not above HIGH",
     "program the sensor's interrupt thresholds", apply_thresholds, kNone},
    {"attenuation", "F", "a number above 0 and at most 1000, up to 6 decimals",
     "multiply lux by F (a sensor behind glass or a diffuser)", apply_attenuation, kNone},
    {"calibrate", "REF_LUX", "an illuminance above 0 and at most 200000 lux, up to 3 decimals",
     "measure under REF_LUX lux, print the --attenuation to use and exit", apply_calibrate, kNone},
    {"decimals", "N", "a whole number from 0 to 3", "decimals of lux in text lines", apply_decimals, kNone},
    {"format", "FORMAT", "text, json or csv", "output: text lines, JSON objects or CSV rows", apply_format, kNone},
    {"once", nullptr, "", "print the first reading and exit", apply_once, kNone},
    {"prom-file", "PATH", "a file name ending in .prom",
     "after every reading, write the metrics for node-exporter's textfile collector", apply_prom_file, kNone},
    {"mqtt", "URL", "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (ports 1883, 8883 unless given)",
     "publish each reading to an MQTT broker, with Home Assistant discovery", apply_mqtt<kMqtt>, kNone},
    {"mqtt-id", "ID", "1 to 64 of A-Z a-z 0-9 _ -", "MQTT client id and topic name (default quillon-HOSTNAME)",
     apply_mqtt<kMqttId>, kNone},
    {"mqtt-user", "NAME", "a user name", "MQTT user name", apply_mqtt<kMqttUser>, kNone},
    {"mqtt-password-file", "FILE", "a file only its owner may read",
     "MQTT password: the file's first line", apply_mqtt<kMqttPasswordFile>, kNone},
    {"mqtt-ca", "FILE", "a file of CA certificates (PEM)",
     "trust these CAs for mqtts:// (default: the system's); the host name is checked", apply_mqtt<kMqttCa>, kNone},
    {"mqtt-insecure", nullptr, "", "mqtts:// without checking the broker's certificate or host name",
     apply_mqtt<kMqttInsecure>, kNone},
    {"mqtt-discovery-prefix", "PREFIX", "a topic of A-Z a-z 0-9 _ - /, or none",
     "Home Assistant discovery prefix (default homeassistant; none: no discovery)",
     apply_mqtt<kMqttDiscoveryPrefix>, kNone},
    {"mqtt-min-delta", "PCT", "a percentage from 0 to 100",
     "publish a reading only when it changed by more than PCT %", apply_mqtt<kMqttMinDelta>, kNone},
    {"mqtt-heartbeat", "S", "a whole number of seconds from 1 to 86400",
     "publish an unchanged reading at least every S seconds", apply_mqtt<kMqttHeartbeat>, kNone},
};
// clang-format on

// Pairs that cannot both be honoured.
struct Conflict {
  // Names as in the option table, without dashes, because they are looked up among the names
  // recorded in `given`. A misspelt one would simply never match.
  const char* first;
  const char* second;
};
constexpr Conflict kConflicts[] = {
    {"once", "calibrate"},
    {"attenuation", "calibrate"},
    {"prom-file", "calibrate"},
    {"mqtt", "calibrate"},
};

// Shared by the lookup and the help, so an option a program lacks is both unknown to the parser
// and absent from its help. A null default_bus marks such a program.
bool row_exists_in(const OptionRow& row, const ProgramBuild& build) {
  return (row.flags & kNeedsBus) == 0 || build.default_bus != nullptr;
}

// Names must match in full; abbreviations are not tried. The result points into the constant
// table, so it stays valid for the whole run.
const OptionRow* find_row(std::string_view name, const ProgramBuild& build) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name && row_exists_in(row, build)) return &row;
  }
  return nullptr;
}

// Nothing is printed here: the complete line, newline included, travels back in the result.
ParseResult bad_input(const ProgramBuild& build, const std::string& why) {
  return {ParseOutcome::BadInput, std::string(build.name) + ": " + why + " (--help lists the options)\n"};
}

std::string usage(const ProgramBuild& build) {
  constexpr std::size_t kTextColumn = 24;
  constexpr std::size_t kMinGap = 2;  // an option and its text never run together
  const std::string indent(kTextColumn, ' ');
  std::string text = std::string("Usage: ") + build.name + " [OPTION]...\n";
  text += "Reads a TSL2581 light sensor and prints the illuminance until stopped.\n\n";
  for (const OptionRow& row : kOptions) {
    if (!row_exists_in(row, build)) continue;
    std::string left = std::string("  --") + row.name;
    if (row.value != nullptr) left += std::string(" ") + row.value;
    // "  --bus PATH" takes 12 characters and is padded to 24. "  --thresholds LOW,HIGH" takes 23,
    // which with the gap of 2 is over, so its help moves to the next line.
    if (left.size() + kMinGap <= kTextColumn) {
      left.resize(kTextColumn, ' ');
    } else {
      left += "\n" + indent;  // too long for the column: its text starts on the next line
    }
    text += left + row.help + "\n";
    if (row.value != nullptr) text += indent + row.value + ": " + row.allowed + "\n";
  }
  text += "\nWith no option it prints what it always has: text lines, the settings it was built with.\n";
  return text;
}

// Reads only the build's values, so options given before --version do not show in it.
std::string version_text(const ProgramBuild& build) {
  std::string text = std::string(build.name) + " " + build.version + "\n";
  text += std::string("built with: gain ") + gain_label(build.gain_index) + ", " + std::to_string(build.cycles) +
          " cycles, pause " + std::to_string(build.pause_ms) + " ms, auto-range " + (build.auto_range ? "on" : "off");
  if (build.default_bus != nullptr) text += std::string(", bus ") + build.default_bus;
  return text + "\n";
}

void set_defaults(const ProgramBuild& build, ProgramOptions& options) {
  // Assigning a fresh object discards whatever the caller's struct held, including names in
  // `given` from an earlier parse.
  options = ProgramOptions{};
  options.program = build.name;
  // A std::string must not be built from a null pointer, so a program without a bus gets an empty
  // path.
  options.bus = build.default_bus != nullptr ? build.default_bus : "";
  options.gain_index = build.gain_index;
  options.auto_gain = build.auto_range;
  options.cycles = build.cycles;
  options.interval_ms = build.pause_ms;
}

}  // namespace

bool ProgramOptions::was_given(const char* name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

// Works in two stages. The loop stores each option as it comes and stops at the first bad one; the
// checks that involve several options wait until all are read, so their order on the command line
// does not matter. On failure `options` may be partly filled, so use it only after a successful
// outcome.
ParseResult parse_program_options(int argc, const char* const* argv, const ProgramBuild& build,
                                  ProgramOptions& options) {
  set_defaults(build, options);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Three characters is the shortest possible option, so a lone "--", short forms such as "-h"
    // and plain words all end here.
    if (argument.size() < 3 || argument.substr(0, 2) != "--") {
      return bad_input(build, "unexpected argument '" + std::string(argument) + "'");
    }
    const std::size_t equals = argument.find('=');
    // For "--gain=8x" the sign is at index 6, so the name is the 4 characters from index 2. Only
    // the first sign splits; later ones belong to the value.
    const std::string_view name = argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
    const OptionRow* row = find_row(name, build);
    if (row == nullptr) return bad_input(build, "unknown option --" + std::string(name));
    // help and version answer at once: arguments after them are not read and the combined checks
    // are skipped, though a mistake before them is still reported first.
    if (row->apply == nullptr) {
      if (equals != std::string_view::npos) return bad_input(build, "--" + std::string(name) + " takes no value");
      return {name == "help" ? ParseOutcome::Help : ParseOutcome::Version,
              name == "help" ? usage(build) : version_text(build)};
    }
    std::string_view value;
    std::string as_given = "--" + std::string(name);
    if (row->value == nullptr) {
      if (equals != std::string_view::npos) return bad_input(build, as_given + " takes no value");
    } else if (equals != std::string_view::npos) {
      // "--gain=" passes an empty value on, and the row's own function decides about it.
      value = argument.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it looks like: "--cycles --once" offers "--once"
      // as the cycle count, which is then refused. The increment keeps the loop from reading it
      // again as an option.
      value = argv[++i];
    } else {
      return bad_input(build, as_given + " needs a value: " + row->allowed);
    }
    if (!row->apply(value, options)) {
      return bad_input(build, as_given + " '" + std::string(value) + "': expected " + row->allowed);
    }
    // Recorded only once the value has been accepted. The name goes in without dashes, the form
    // was_given and kConflicts use.
    options.given.emplace_back(name);
    // Both ways of writing an option are stored alike: "--gain=8x" and "--gain 8x" each become the
    // two entries "--gain" and "8x".
    options.arguments.push_back(as_given);
    if (row->value != nullptr) options.arguments.emplace_back(value);
  }
  for (const Conflict& c : kConflicts) {
    if (options.was_given(c.first) && options.was_given(c.second)) {
      return bad_input(build, std::string("--") + c.first + " and --" + c.second + " cannot be used together");
    }
  }
  // More than a check: it also fills in the default client id when MQTT is on, so it must run
  // before the settings are used.
  if (const std::string mqtt_error = mqtt_check_usage(options.mqtt); !mqtt_error.empty()) {
    return bad_input(build, mqtt_error);
  }
  // Tested after the loop because --format may follow --decimals.
  if (options.decimals && options.format != OutputFormat::Text) {
    return bad_input(build, "--decimals applies to --format text only (json and csv carry 3 decimals)");
  }
  return {};
}

}  // namespace quillon
