// The MQTT output's settings (--mqtt and the --mqtt-* options) and their
// checks. Every check runs before the bus is touched: a malformed value is a
// usage error (exit 2); a password file that cannot be used is a start error
// (exit 1).
#pragma once

#include <string>
#include <string_view>

struct MqttSettings {
  bool enabled = false;  // --mqtt given
  bool tls = false;      // mqtts://
  std::string host;
  int port = 0;
  std::string client_id;  // default: quillon-<host name>
  std::string user;
  std::string password_file;
  std::string password;  // read from password_file at start
  std::string ca_file;
  bool insecure = false;                           // TLS without checking the server
  std::string discovery_prefix = "homeassistant";  // empty: no discovery
  double min_delta_percent = -1.0;                 // < 0: not given
  int heartbeat_s = 0;                             // 0: not given
};

// Takes one --mqtt* option with its value (`value` is ignored for
// --mqtt-insecure). Returns "" when taken, else the usage error line without
// the program's name.
std::string mqtt_take_option(std::string_view name, std::string_view value, MqttSettings& settings);

// True for the options mqtt_take_option knows; `has_value` false for the flag.
bool mqtt_is_option(std::string_view name, bool& has_value);

// The checks across options and the defaults; "" when the settings stand.
std::string mqtt_check_usage(MqttSettings& settings);

// Reads the password file: "" when read, else the start error line.
std::string mqtt_read_password(MqttSettings& settings);

// True when a pass should be published (min-delta and heartbeat), given the
// pass's lux (negative when there is none), its status and the monotonic time.
class StateThrottle {
 public:
  explicit StateThrottle(const MqttSettings& settings);
  bool wants(double lux, std::string_view status, long long now_ms);

 private:
  double min_delta_percent_;
  long long heartbeat_ms_;
  bool sent_any_ = false;
  double last_lux_ = 0.0;
  std::string last_status_;
  long long last_sent_ms_ = 0;
};
