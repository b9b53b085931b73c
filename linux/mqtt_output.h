// The programs' MQTT output: each pass's record (the JSON of --format json),
// thinned by --mqtt-min-delta and --mqtt-heartbeat, handed to the publisher,
// and `offline` at the end. Without --mqtt nothing of it runs.
#pragma once

#include "mqtt_settings.h"

// Starts the publisher when --mqtt was given; call once the device layer is
// up (the stop signals stay blocked in its threads). With `once` (--once)
// the end after the reading waits for it to reach the broker, and exits
// QUILLON_EXIT_NOT_PUBLISHED when it did not.
void mqtt_output_start(const MqttSettings& settings, const char* program, bool once);
