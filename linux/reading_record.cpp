// Text, JSON, CSV and textfile forms of a reading; see reading_record.h.
#include "reading_record.h"

#include <cstdio>

namespace quillon {
namespace {

// Both tables are indexed by gain_index and must keep the same order.
constexpr const char* kGainLabels[kGainCount] = {"1x", "8x", "16x", "111x"};
constexpr unsigned kGainFactors[kGainCount] = {1, 8, 16, 111};

// For short pieces only: the result is cut at 95 characters. The two channel samples of
// metrics_text, at 65535 each, take 84, so a longer pattern needs a larger buffer.
std::string format(const char* pattern, auto... values) {
  char text[96];
  const int length = std::snprintf(text, sizeof text, pattern, values...);
  if (length <= 0) return {};
  const auto size = static_cast<std::size_t>(length);
  return std::string(text, size < sizeof text ? size : sizeof text - 1);
}

// `otherwise` is the output format's own mark for a missing value: null in JSON, an empty field in
// CSV, NaN in the textfile.
std::string lux_or(const ReadingRecord& record, const char* otherwise) {
  return record.status == ReadingStatus::Ok ? milli_text(record.milli_lux, 3) : otherwise;
}

// Seconds since the epoch with milliseconds: "1798218000.123".
std::string epoch_seconds(const struct timespec& time) {
  // The division drops the rest of the millisecond, and the padding keeps three digits: 7,900,000
  // ns gives ".007".
  return format("%lld.%03ld", static_cast<long long>(time.tv_sec), time.tv_nsec / 1'000'000L);
}

}  // namespace

const char* gain_label(uint8_t gain_index) { return gain_index < kGainCount ? kGainLabels[gain_index] : "?"; }

// An index outside the table gives 0, which is none of the real factors; gain_label gives "?" for
// it.
unsigned gain_factor(uint8_t gain_index) { return gain_index < kGainCount ? kGainFactors[gain_index] : 0; }

const char* status_name(ReadingStatus status) {
  switch (status) {
    case ReadingStatus::Saturated: return "saturated";
    case ReadingStatus::BusFault: return "bus_fault";
    default: return "ok";
  }
}

std::string utc_time_text(const struct timespec& time) {
  struct tm utc = {};
  const time_t seconds = time.tv_sec;
  gmtime_r(&seconds, &utc);
  // struct tm counts years from 1900 and months from 0.
  return format("%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, time.tv_nsec / 1'000'000L);
}

std::string milli_text(uint64_t milli, unsigned decimals) {
  constexpr uint64_t kUnits[] = {1000, 100, 10, 1};  // milli-units per last place
  const uint64_t unit = kUnits[decimals > 3 ? 3 : decimals];
  // Rounding comes before the split so that a carry reaches the whole part: 1999 with 2 decimals
  // has unit 10, places 200 and scale 100, which gives "2.00".
  const uint64_t places = (milli + unit / 2) / unit;  // rounded, half up
  const uint64_t scale = 1000 / unit;
  if (scale == 1) return format("%llu", static_cast<unsigned long long>(places));
  // The remainder needs its leading zeros: 1005 with 3 decimals splits into 1 and 5 and must read
  // "1.005", not "1.5".
  return format("%llu.%0*llu", static_cast<unsigned long long>(places / scale), static_cast<int>(decimals),
                static_cast<unsigned long long>(places % scale));
}

std::string record_json(const ReadingRecord& record) {
  // Nothing is escaped, because the strings put in are a formatted time and fixed labels without
  // quotes or backslashes.
  return "{\"time\":\"" + utc_time_text(record.time) + "\",\"lux\":" + lux_or(record, "null") +
         format(",\"ch0\":%u,\"ch1\":%u,\"gain\":\"%s\",\"cycles\":%u,\"status\":\"%s\"}", record.ch0, record.ch1,
                gain_label(record.gain_index), record.cycles, status_name(record.status));
}

std::string record_csv_header() { return "time,lux,ch0,ch1,gain,cycles,status"; }

// The fields follow the order of record_csv_header, so the two change together. An empty lux still
// keeps its commas, and the later columns stay in place.
std::string record_csv(const ReadingRecord& record) {
  return utc_time_text(record.time) + "," + lux_or(record, "") +
         format(",%u,%u,%s,%u,%s", record.ch0, record.ch1, gain_label(record.gain_index), record.cycles,
                status_name(record.status));
}

std::string record_text_lux(const ReadingRecord& record, unsigned decimals) {
  // The status is not looked at here, so the result means something only for an Ok record.
  return milli_text(record.milli_lux, decimals);
}

std::string metrics_text(const MetricsState& state) {
  const ReadingRecord& r = state.last;
  // A saturated reading still shows its raw counts, though its lux is NaN; only a bus fault makes
  // the counts NaN too.
  const bool counts_valid = r.status != ReadingStatus::BusFault;
  std::string text;
  // Puts the HELP and TYPE lines before `samples`, which must already carry the metric's name and
  // end in a newline, as the next metric is appended directly.
  auto metric = [&text](const char* name, const char* type, const char* help, const std::string& samples) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + samples;
  };
  metric("quillon_illuminance_lux", "gauge", "Illuminance of the last reading in lux; NaN unless it was ok.",
         std::string("quillon_illuminance_lux ") + lux_or(r, "NaN") + "\n");
  metric(
      "quillon_channel_counts", "gauge", "Raw counts of the last reading: channel 0 visible and IR, 1 IR.",
      counts_valid
          ? format("quillon_channel_counts{channel=\"0\"} %u\nquillon_channel_counts{channel=\"1\"} %u\n", r.ch0, r.ch1)
          : std::string("quillon_channel_counts{channel=\"0\"} NaN\nquillon_channel_counts{channel=\"1\"} NaN\n"));
  metric("quillon_gain", "gauge", "Analog gain of the last reading (1, 8, 16 or 111).",
         format("quillon_gain %u\n", gain_factor(r.gain_index)));
  metric("quillon_integration_cycles", "gauge", "Integration cycles of 2.7 ms of the last reading.",
         format("quillon_integration_cycles %u\n", r.cycles));
  metric("quillon_saturated", "gauge", "1 when a channel of the last reading was at full scale.",
         format("quillon_saturated %d\n", r.status == ReadingStatus::Saturated ? 1 : 0));
  // The total is kept by the caller in MetricsState; being a counter, it must not fall from one
  // pass to the next while the program runs.
  metric("quillon_bus_faults_total", "counter", "Readings lost to a failed transfer on the bus.",
         format("quillon_bus_faults_total %llu\n", static_cast<unsigned long long>(state.bus_faults)));
  // Left out until a first ok reading exists. After that it keeps the time of the last ok one
  // while later passes fail, so its age shows how stale the lux is.
  if (state.last_ok) {
    metric("quillon_last_reading_timestamp_seconds", "gauge", "Time of the last ok reading, seconds since the epoch.",
           "quillon_last_reading_timestamp_seconds " + epoch_seconds(*state.last_ok) + "\n");
  }
  return text;
}

}  // namespace quillon
