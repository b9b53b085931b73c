// One reading of a measuring pass and the ways the programs write it out:
// a text line, a JSON object or a CSV row, each one line, and the metrics of
// node-exporter's textfile format. Pure functions of the record, so other
// outputs (a network publisher) can reuse them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quillon {

// The sensor's gains by ANALOG index: "1x" .. "111x", and their factors.
inline constexpr uint8_t kGainCount = 4;
const char* gain_label(uint8_t gain_index);
unsigned gain_factor(uint8_t gain_index);

enum class ReadingStatus { Ok, Saturated, BusFault };

struct ReadingRecord {
  struct timespec time = {};  // CLOCK_REALTIME when the pass ended
  ReadingStatus status = ReadingStatus::Ok;
  uint64_t milli_lux = 0;  // the attenuation applied; meaningful when Ok
  uint16_t ch0 = 0;        // raw counts: channel 0 (visible + IR), channel 1 (IR)
  uint16_t ch1 = 0;
  uint8_t gain_index = 2;
  uint16_t cycles = 148;
};

// "ok", "saturated", "bus_fault".
const char* status_name(ReadingStatus status);

// "2026-12-21T17:00:00.123Z": UTC, milliseconds.
std::string utc_time_text(const struct timespec& time);

// Milli-units as a decimal number rounded to `decimals` places (0..3): 430 with
// 2 decimals is "0.43", 1500 with 0 is "2".
std::string milli_text(uint64_t milli, unsigned decimals);

// {"time":"...","lux":123.456,"ch0":N,"ch1":N,"gain":"16x","cycles":148,"status":"ok"},
// lux null unless ok; no newline.
std::string record_json(const ReadingRecord& record);

// The CSV header and a row of the same fields (lux empty unless ok); no newline.
std::string record_csv_header();
std::string record_csv(const ReadingRecord& record);

// The text line's value after "lux = ": exact lux to `decimals` places.
std::string record_text_lux(const ReadingRecord& record, unsigned decimals);

// What the textfile shows after a pass.
struct MetricsState {
  ReadingRecord last;                      // the last pass
  std::optional<struct timespec> last_ok;  // the time of the last ok reading
  uint64_t bus_faults = 0;                 // passes with a failed transfer so far
};

// The node-exporter textfile: quillon_illuminance_lux (NaN unless the last
// pass was ok), quillon_channel_counts{channel}, quillon_gain,
// quillon_integration_cycles, quillon_saturated, quillon_bus_faults_total,
// quillon_last_reading_timestamp_seconds.
std::string metrics_text(const MetricsState& state);

}  // namespace quillon
