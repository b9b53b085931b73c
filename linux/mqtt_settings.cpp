/*
 * Turns the text of the MQTT options into a checked MqttSettings, then decides reading by reading
 * what is worth publishing. mqtt_take_option fills the struct one option at a time, in whatever
 * order they come. mqtt_check_usage has to follow the last of them, because it judges combinations
 * and fills in the client id, and mqtt_read_password then opens the file those options named. All
 * three report through a string in which empty means success. StateThrottle copies its two limits
 * when it is constructed, so it needs settings that are already final.
 */
#include "mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
constexpr int kMaxPort = 65535;
constexpr double kMaxMinDeltaPercent = 100.0;
constexpr int kMaxHeartbeatS = 86400;
constexpr std::size_t kMaxPasswordBytes = 4096;
constexpr std::size_t kMaxIdLength = 64;

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_host_char(char c) { return is_id_char(c) || c == '.'; }

// The whole text must be consumed, so "1883x" fails although from_chars would stop happily after
// the digits. from_chars also takes no leading space or plus sign, but it does accept a minus,
// which leaves the range to the callers.
template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::string take_url(std::string_view url, MqttSettings& settings) {
  std::string error = "--mqtt: '" + std::string(url) + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
  std::string_view rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
    settings.tls = false;
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    settings.tls = true;
  } else {
    return error;
  }
  // Only one slash is forgiven: a second one stays in the host or port and is refused there.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {  // an IPv6 address
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return error;
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return error;
      port = after.substr(1);
      if (port.empty()) return error;
    }
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return error;
    }
    if (host.size() <= 2) return error;
  } else {
    // The first colon ends the host, so an IPv6 address without brackets cannot get through: "::1"
    // leaves an empty host.
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return error;
    }
    if (host.empty()) return error;
    for (const char c : host) {
      if (!is_host_char(c)) return error;
    }
  }
  settings.host = std::string(host);
  // The scheme's default goes in first and parse_number overwrites it only when a port was
  // written.
  settings.port = settings.tls ? kTlsPort : kPlainPort;
  if (!port.empty() && (!parse_number(port, settings.port) || settings.port < 1 || settings.port > kMaxPort)) {
    return "--mqtt: port '" + std::string(port) + "' is not 1 to 65535";
  }
  settings.enabled = true;
  return "";
}

// Builds an id that meets the same rules as --mqtt-id: a host called "pi.lan" gives
// "quillon-pi-lan", and a long name is cut so the whole id stays within 64 characters. The buffer
// starts zeroed and its last byte is withheld from gethostname, so even a truncated name is
// terminated.
std::string default_client_id() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "localhost");
  std::string id = "quillon-";
  for (const char* c = name; *c != '\0' && id.size() < kMaxIdLength; ++c) id += is_id_char(*c) ? *c : '-';
  return id;
}

}  // namespace

bool mqtt_is_option(std::string_view name, bool& has_value) {
  static constexpr std::string_view kWithValue[] = {
      "--mqtt",    "--mqtt-id",        "--mqtt-user",     "--mqtt-password-file", "--mqtt-discovery-prefix",
      "--mqtt-ca", "--mqtt-min-delta", "--mqtt-heartbeat"};
  // Set before the search so that a match can return straight away; an unknown name leaves it
  // false, like the flag.
  has_value = true;
  for (const auto option : kWithValue) {
    if (name == option) return true;
  }
  has_value = false;
  return name == "--mqtt-insecure";
}

// Outside take_url, a field is written only after its value has passed, so a refused value leaves
// the earlier one in place. An option given twice keeps the last value.
std::string mqtt_take_option(std::string_view name, std::string_view value, MqttSettings& settings) {
  const std::string shown(value);
  if (name == "--mqtt") return take_url(value, settings);
  if (name == "--mqtt-id") {
    if (value.empty() || value.size() > kMaxIdLength) return "--mqtt-id: 1 to 64 of A-Z a-z 0-9 _ -";
    for (const char c : value) {
      if (!is_id_char(c)) return "--mqtt-id: '" + shown + "' has a character other than A-Z a-z 0-9 _ -";
    }
    settings.client_id = shown;
    return "";
  }
  if (name == "--mqtt-user") {
    if (value.empty()) return "--mqtt-user: a user name, not empty";
    settings.user = shown;
    return "";
  }
  if (name == "--mqtt-password-file") {
    if (value.empty()) return "--mqtt-password-file: a file name, not empty";
    settings.password_file = shown;
    return "";
  }
  if (name == "--mqtt-ca") {
    if (value.empty()) return "--mqtt-ca: a file of CA certificates (PEM), not empty";
    settings.ca_file = shown;
    return "";
  }
  if (name == "--mqtt-insecure") {
    settings.insecure = true;
    return "";
  }
  if (name == "--mqtt-discovery-prefix") {
    // The word none is stored as an empty prefix, which is why a truly empty value has to be
    // refused below.
    if (value == "none") {
      settings.discovery_prefix.clear();
      return "";
    }
    bool good = !value.empty() && !value.starts_with('/') && !value.ends_with('/');
    for (const char c : value) good = good && (is_id_char(c) || c == '/');
    if (!good) return "--mqtt-discovery-prefix: '" + shown + "' is not a topic of A-Z a-z 0-9 _ - / (or none)";
    settings.discovery_prefix = shown;
    return "";
  }
  if (name == "--mqtt-min-delta") {
    double percent = 0.0;
    // from_chars reads "inf" and "nan" as valid doubles, and nan would slip through both range
    // comparisons, hence the isfinite test. Zero is a real setting, distinct from the negative
    // default that means not given.
    if (!parse_number(value, percent) || !std::isfinite(percent) || percent < 0.0 || percent > kMaxMinDeltaPercent) {
      return "--mqtt-min-delta: '" + shown + "' is not a percentage from 0 to 100";
    }
    settings.min_delta_percent = percent;
    return "";
  }
  if (name == "--mqtt-heartbeat") {
    int seconds = 0;
    if (!parse_number(value, seconds) || seconds < 1 || seconds > kMaxHeartbeatS) {
      return "--mqtt-heartbeat: '" + shown + "' is not a whole number of seconds from 1 to 86400";
    }
    settings.heartbeat_s = seconds;
    return "";
  }
  return std::string(name) + ": not an MQTT option";
}

std::string mqtt_check_usage(MqttSettings& settings) {
  // Options are recognised by fields that differ from their defaults, so a new option or a changed
  // default in MqttSettings must be mirrored here. It is worked out before the client id is filled
  // in below, which would otherwise count as given.
  const bool any_other = !settings.client_id.empty() || !settings.user.empty() || !settings.password_file.empty() ||
                         !settings.ca_file.empty() || settings.insecure || settings.min_delta_percent >= 0.0 ||
                         settings.heartbeat_s != 0 || settings.discovery_prefix != "homeassistant";
  if (!settings.enabled) return any_other ? "the --mqtt-* options need --mqtt URL" : "";
  if (!settings.tls && (!settings.ca_file.empty() || settings.insecure)) {
    return "--mqtt-ca and --mqtt-insecure need an mqtts:// broker";
  }
  if (!settings.ca_file.empty() && settings.insecure) return "--mqtt-ca and --mqtt-insecure: one or the other";
  if (!settings.password_file.empty() && settings.user.empty()) return "--mqtt-password-file needs --mqtt-user";
  if (settings.client_id.empty()) settings.client_id = default_client_id();
  return "";
}

std::string mqtt_read_password(MqttSettings& settings) {
  if (settings.password_file.empty()) return "";
  const std::string where = "--mqtt-password-file " + settings.password_file + ": ";
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open. The checks below use
  // fstat on this descriptor, so they concern the very file that is read, even if the path is
  // replaced meanwhile.
  const int fd = open(settings.password_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return where + std::strerror(errno);
  struct stat status = {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return where + "not a regular file";
  }
  // Any group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    return where + "others may read it; make it private (chmod 600)";
  }
  // One byte more than allowed, so that a file of exactly 4096 bytes can be told from a longer one
  // without reading the rest.
  std::string password(kMaxPasswordBytes + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = read(fd, password.data() + length, password.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so the reason for the failed read is kept first.
      const int saved = errno;
      close(fd);
      return where + std::strerror(saved);
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length == password.size()) break;
  }
  close(fd);
  if (length > kMaxPasswordBytes) return where + "longer than 4096 bytes";
  password.resize(length);
  // One line: the newline an editor or echo adds is not part of it.
  if (const auto end = password.find_first_of("\r\n"); end != std::string::npos) password.resize(end);
  settings.password = password;
  return "";
}

StateThrottle::StateThrottle(const MqttSettings& settings)
    : min_delta_percent_(settings.min_delta_percent),
      heartbeat_ms_(static_cast<long long>(settings.heartbeat_s) * 1000LL) {
  // The heartbeat alone publishes changed readings at once and unchanged
  // ones every heartbeat.
  if (heartbeat_ms_ != 0 && min_delta_percent_ < 0.0) min_delta_percent_ = 0.0;
}

// Returning true also records this reading as the last one sent, so call it once per pass and
// publish when it says so. Both limits are measured from the last reading sent, not the last seen,
// so a slow drift adds up until it crosses the limit.
bool StateThrottle::wants(double lux, std::string_view status, long long now_ms) {
  bool send = !sent_any_ || min_delta_percent_ < 0.0 || status != last_status_;
  if (!send && heartbeat_ms_ != 0 && now_ms - last_sent_ms_ >= heartbeat_ms_) send = true;
  // The difference must exceed the limit: after 200 lux at 5 % the limit is 10, so 210 is held
  // back and 210.5 goes out. Multiplying instead of dividing by last_lux_ keeps a previous 0 lux
  // harmless: the limit is then 0 and any light counts as a change. A negative lux skips this test
  // and waits for a status change or the heartbeat.
  if (!send && lux >= 0.0) send = std::fabs(lux - last_lux_) > last_lux_ * min_delta_percent_ / 100.0;
  if (!send) return false;
  sent_any_ = true;
  last_lux_ = lux;
  last_status_ = std::string(status);
  last_sent_ms_ = now_ms;
  return true;
}
