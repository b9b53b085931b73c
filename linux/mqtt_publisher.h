// The MQTT publisher: a thread of its own holds the broker connection, so a
// broker that is down, refuses or is slow never holds up the measuring loop.
// It connects with the will `offline` (retained), sends the discovery configs
// and `online` after every connect, and the queued states in order, each
// taken off the queue only once the broker has acknowledged it (QoS 1).
// Failed connects are retried after 1 s, doubling to 60 s, with jitter; one
// line on standard error per failed attempt.
#pragma once

#include <string>

#include "mqtt_settings.h"

// Starts the thread; the settings have passed mqtt_check_usage and
// mqtt_read_password. Called with the stop signals blocked, so the thread
// (and the library's own) never takes one.
void mqtt_publisher_start(const MqttSettings& settings, const char* program);

// Queues a state for the broker. At most the last 100 are kept; the number
// dropped beyond that is logged once the broker is back.
void mqtt_publisher_offer(std::string state);

// When connected: the states still queued, `offline` (retained), then a
// clean disconnect, within `budget_ms` whatever the broker does; when not
// connected it returns at once.
void mqtt_publisher_stop(int budget_ms);

// The stop after --once's reading: waits for a connect under way (or makes
// one), then as mqtt_publisher_stop; bounded by the connect timeout and
// `budget_ms`. False, with a line on standard error, when the broker has not
// acknowledged the reading.
bool mqtt_publisher_stop_once(int budget_ms);
