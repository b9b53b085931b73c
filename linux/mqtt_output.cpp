#include "mqtt_output.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "measuring_loop.h"
#include "mqtt_publisher.h"
#include "pass_report.h"
#include "stop_signals.h"

namespace {

// Within the 1 s a stop may take when the broker is reachable.
constexpr int kOfflineBudgetMs = 1000;
constexpr const char* kGainNames[] = {"1x", "8x", "16x", "111x"};

std::optional<StateThrottle> throttle;

const char* status_name(int verdict) {
  return verdict == PASS_LUX ? "ok" : verdict == PASS_SATURATED ? "saturated" : "bus_fault";
}

[[noreturn]] void refuse(const char* program, const std::string& message, int status) {
  const std::string line = std::string(program) + ": " + message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(status);
}

long long clock_ms(clockid_t clock) {
  struct timespec now = {};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1'000'000L;
}

void publish_pass(const PassReading& pass) {
  const char* status = status_name(pass.verdict);
  const double lux = pass.verdict == PASS_LUX ? static_cast<double>(pass.lux) : -1.0;
  if (!throttle->wants(lux, status, clock_ms(CLOCK_MONOTONIC))) return;
  mqtt_publisher_offer(mqtt_state_record(pass, clock_ms(CLOCK_REALTIME)));
}

void stop_publisher() { mqtt_publisher_stop(kOfflineBudgetMs); }

}  // namespace

MqttSettings mqtt_settings_from_command_line(int argc, char* argv[], const char* program) {
  MqttSettings settings;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::string_view value;
    bool inline_value = false;
    if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
      inline_value = true;
    }
    bool has_value = false;
    if (!mqtt_is_option(argument, has_value)) refuse(program, "unknown option '" + std::string(argument) + "'", 2);
    if (!has_value && inline_value) refuse(program, std::string(argument) + ": takes no value", 2);
    if (has_value && !inline_value) {
      if (i + 1 >= argc) refuse(program, std::string(argument) + ": a value is missing", 2);
      value = argv[++i];
    }
    if (const std::string error = mqtt_take_option(argument, value, settings); !error.empty()) refuse(program, error, 2);
  }
  if (const std::string error = mqtt_check_usage(settings); !error.empty()) refuse(program, error, 2);
  if (const std::string error = mqtt_read_password(settings); !error.empty()) refuse(program, error, 1);
  return settings;
}

void mqtt_output_start(const MqttSettings& settings, const char* program) {
  if (!settings.enabled) return;
  throttle.emplace(settings);
  mqtt_publisher_start(settings, program);
  set_pass_observer(publish_pass);
  set_end_action(stop_publisher);
}

std::string mqtt_state_record(const PassReading& pass, long long unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S", &utc);
  const std::string lux = pass.verdict == PASS_LUX ? std::to_string(pass.lux) : "null";
  char record[256];
  std::snprintf(record, sizeof record,
                R"({"time":"%s.%03dZ","lux":%s,"ch0":%u,"ch1":%u,"gain":"%s","cycles":%u,"status":"%s"})", time_text,
                static_cast<int>(unix_ms % 1000), lux.c_str(), pass.channel_0, pass.channel_1,
                kGainNames[pass.gain_index & 3u], pass.cycles, status_name(pass.verdict));
  return record;
}
