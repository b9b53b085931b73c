// Strict parsing of the simulated library's settings: a value is taken only
// when the whole text is a number in range.
#include "sim_settings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillon::sim {
namespace {

// Whole text an unsigned number up to `max`; base 0 takes 0x.. and 0.. forms.
std::optional<std::uint64_t> parse_unsigned(const std::string& text, std::uint64_t max, int base) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtoull sets errno on overflow but never clears it. Without the reset an old error would
  // refuse a good number; without the later check an overflow would pass as the largest value when
  // `max` is UINT64_MAX.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<double> parse_real(const std::string& text) {
  // strtod skips leading spaces, so they are refused here. A minus sign gets through, which leaves
  // the range to the caller.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod reads "inf" and "nan" as valid numbers; isfinite keeps them out of the range checks,
  // where a NaN would slip past comparisons such as `*lux < 0.0`.
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Splits at commas; an empty field stays as an empty string.
template <typename Each>
bool for_each_field(const std::string& text, Each each) {
  // Calls `each` at least once, even for an empty text, and stops at the first field it refuses.
  // "3,,5" gives "3", "" and "5"; a trailing comma gives a last empty field.
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    // Without a further comma the length is npos minus `begin`, still far longer than the text, so
    // substr takes all that remains.
    if (!each(text.substr(begin, comma - begin))) return false;
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

}  // namespace

std::optional<bool> parse_flag(const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

std::string complaint(const char* name, const std::string& value, const char* expected) {
  return std::string(name) + "=\"" + value + "\": expected " + expected;
}

// Repeated numbers merge in the set. Those ahead of a malformed field have already been added when
// false comes back.
bool parse_transfer_numbers(const std::string& text, std::set<std::uint64_t>& numbers) {
  return for_each_field(text, [&numbers](const std::string& field) {
    const auto n = parse_unsigned(field, UINT64_MAX, 10);
    if (!n || *n == 0) return false;
    numbers.insert(*n);
    return true;
  });
}

// Reads the variables in a fixed order and stops at the first bad one, with the earlier values
// already stored.
std::optional<std::string> parse_bcm2835_sim_settings(EnvLookup lookup, Bcm2835SimSettings& settings) {
  // A variable that is set but empty is not the same as an unset one: it still goes through its
  // check.
  const auto value_of = [lookup](const char* name) -> std::optional<std::string> {
    const char* text = lookup(name);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  };

  if (const auto v = value_of("QUILLON_SIM_COUNTS")) {
    const std::size_t comma = v->find(',');
    // Without a comma both counts are missing. A second comma lands in the text for ch1 and stops
    // its parse, so "1,2,3" is refused.
    const auto ch0 = comma == std::string::npos ? std::nullopt : parse_unsigned(v->substr(0, comma), 0xFFFF, 10);
    const auto ch1 = comma == std::string::npos ? std::nullopt : parse_unsigned(v->substr(comma + 1), 0xFFFF, 10);
    if (!ch0 || !ch1) return complaint("QUILLON_SIM_COUNTS", *v, "two counts 0..65535 as \"ch0,ch1\"");
    settings.counts = std::pair{static_cast<std::uint16_t>(*ch0), static_cast<std::uint16_t>(*ch1)};
  }
  if (const auto v = value_of("QUILLON_SIM_LUX")) {
    const auto lux = parse_real(*v);
    if (!lux || *lux < 0.0) return complaint("QUILLON_SIM_LUX", *v, "an illuminance >= 0");
    // Relies on the counts having been read first; moved above that block, this test would miss
    // the conflict.
    if (settings.counts) return std::string("QUILLON_SIM_LUX and QUILLON_SIM_COUNTS: set only one of them");
    settings.lux = *lux;
  }
  if (const auto v = value_of("QUILLON_SIM_LUX_AT")) {
    const bool ok = for_each_field(*v, [&settings](const std::string& field) {
      const auto p = LightSchedule::parse_point(field);
      if (p) settings.lux_at.push_back(*p);
      return p.has_value();
    });
    if (!ok) return complaint("QUILLON_SIM_LUX_AT", *v, "points T:L or T:~L (seconds, lux), separated by commas");
    if (settings.counts) return std::string("QUILLON_SIM_LUX_AT and QUILLON_SIM_COUNTS: set only one of them");
  }
  if (const auto v = value_of("QUILLON_SIM_ID")) {
    // Base 0 takes "0x9B" as 155, but also reads a leading zero as octal: "010" is 8.
    const auto id = parse_unsigned(*v, 0xFF, 0);
    if (!id) return complaint("QUILLON_SIM_ID", *v, "a byte such as 0x9B");
    settings.id = static_cast<std::uint8_t>(*id);
  }
  if (const auto v = value_of("QUILLON_SIM_FAULT_AT")) {
    if (!parse_transfer_numbers(*v, settings.fault_at))
      return complaint("QUILLON_SIM_FAULT_AT", *v, "transfer numbers from 1, separated by commas");
  }
  if (const auto v = value_of("QUILLON_SIM_UNPLUG")) {
    std::vector<double> times;
    const bool ok = for_each_field(*v, [&times](const std::string& field) {
      const auto t = parse_real(field);
      // Each time must be strictly later than the last, so no window is empty and none overlap.
      // SensorSession::sensor_now walks the windows in this order.
      if (!t || *t < 0.0 || (!times.empty() && *t <= times.back())) return false;
      times.push_back(*t);
      return true;
    });
    // An odd number of times would leave the last window without an end.
    if (!ok || times.size() % 2 != 0) {
      return complaint("QUILLON_SIM_UNPLUG", *v, "pairs of rising times in seconds, \"T1,T2[,T3,T4...]\"");
    }
    // "1,2,5,6" becomes the windows 1 to 2 and 5 to 6.
    for (std::size_t i = 0; i < times.size(); i += 2) settings.unplug.emplace_back(times[i], times[i + 1]);
  }
  if (const auto v = value_of("QUILLON_SIM_TIME_SCALE")) {
    const auto scale = parse_real(*v);
    // Bounded so that the longest wait (2000 ms) stays a sane sleep.
    if (!scale || *scale <= 0.0 || *scale > 1000.0) {
      return complaint("QUILLON_SIM_TIME_SCALE", *v, "a factor above 0 and at most 1000");
    }
    // Never zero here, which matters because the sensor's time is divided by it.
    settings.time_scale = *scale;
  }
  if (const auto v = value_of("QUILLON_SIM_SENSOR_CLOCK_PPM")) {
    const auto ppm = parse_real(*v);
    if (!ppm || std::fabs(*ppm) > 200'000.0) {
      return complaint("QUILLON_SIM_SENSOR_CLOCK_PPM", *v, "parts per million within -200000..200000");
    }
    settings.sensor_clock_ppm = *ppm;
  }
  if (const auto v = value_of("QUILLON_SIM_CORE_CLOCK_MHZ")) {
    const auto mhz = parse_real(*v);
    if (!mhz || *mhz <= 0.0 || *mhz > 1000.0) {
      return complaint("QUILLON_SIM_CORE_CLOCK_MHZ", *v, "a core clock in MHz above 0 and at most 1000");
    }
    settings.core_clock_mhz = *mhz;
  }
  if (const auto v = value_of("QUILLON_SIM_SIGNAL_AT")) {
    const std::size_t comma = v->find(',');
    const auto call = comma == std::string::npos ? std::nullopt : parse_unsigned(v->substr(0, comma), UINT64_MAX, 10);
    const auto signo = comma == std::string::npos ? std::nullopt : parse_unsigned(v->substr(comma + 1), 64, 10);
    // Signal 0 is refused because kill would only check the process and send nothing.
    if (!call || *call == 0 || !signo || *signo == 0) {
      return complaint("QUILLON_SIM_SIGNAL_AT", *v, "a call number from 1 and a signal number, as \"9,15\"");
    }
    settings.signal_at = std::pair{*call, static_cast<int>(*signo)};
  }
  if (const auto v = value_of("QUILLON_SIM_TRACE")) {
    // An empty path in the settings means no trace, so accepting it would silently turn tracing
    // off.
    if (v->empty()) return complaint("QUILLON_SIM_TRACE", *v, "a file name");
    settings.trace_path = *v;
  }
  // Each entry holds a reference to its setting, so the loop writes straight into `settings`
  // although the array is const.
  const struct {
    const char* name;
    bool& flag;
  } flags[] = {
      {"QUILLON_SIM_NO_SENSOR", settings.no_sensor},
      {"QUILLON_SIM_INIT_FAIL", settings.init_fail},
      {"QUILLON_SIM_BEGIN_FAIL", settings.begin_fail},
  };
  for (const auto& f : flags) {
    if (const auto v = value_of(f.name)) {
      const auto flag = parse_flag(*v);
      if (!flag) return complaint(f.name, *v, "0 or 1");
      f.flag = *flag;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::sim
