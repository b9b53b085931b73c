/*
 * Links the measuring loop to the MQTT publisher through two hooks. Each record the loop reports
 * passes the throttle and, if wanted, is queued as JSON. At the program's end stop_publisher
 * drains the queue and settles the exit status.
 */
#include "mqtt_output.h"

#include <ctime>
#include <optional>

#include "measuring_loop.h"
#include "mqtt_publisher.h"
#include "reading_record.h"
#include "stop_signals.h"

namespace {

// The most a stop waits for the broker: the states still queued, `offline`.
constexpr int kStopBudgetMs = 1000;

std::optional<StateThrottle> throttle;
bool once = false;
bool reading_offered = false;

long long monotonic_ms() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1'000'000L;
}

void publish_record(const quillon::ReadingRecord& record) {
  const bool ok = record.status == quillon::ReadingStatus::Ok;
  // Readings without a valid lux get -1, which no real reading can have; 24500 milli-lux becomes
  // 24.5.
  const double lux = ok ? static_cast<double>(record.milli_lux) / 1000.0 : -1.0;
  if (!throttle->wants(lux, quillon::status_name(record.status), monotonic_ms())) return;
  mqtt_publisher_offer(quillon::record_json(record));
  reading_offered = true;
}

int stop_publisher(int status) {
  // A stop by signal, or --once without a reading: as ever.
  if (!once || !reading_offered) {
    mqtt_publisher_stop(kStopBudgetMs);
    return status;
  }
  const bool published = mqtt_publisher_stop_once(kStopBudgetMs);
  // An earlier nonzero status wins; only a 0 turns into QUILLON_EXIT_NOT_PUBLISHED.
  return published || status != 0 ? status : QUILLON_EXIT_NOT_PUBLISHED;
}

}  // namespace

void mqtt_output_start(const MqttSettings& settings, const char* program, bool once_only) {
  if (!settings.enabled) return;
  once = once_only;
  // Must be filled before the observer is set, since publish_record dereferences it unchecked.
  throttle.emplace(settings);
  mqtt_publisher_start(settings, program);
  set_pass_observer(publish_record);
  set_end_action(stop_publisher);
}
