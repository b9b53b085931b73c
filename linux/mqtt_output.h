// The programs' MQTT output, from the command line to the publisher: each
// pass's state record, thinned by --mqtt-min-delta and --mqtt-heartbeat, and
// `offline` at the end. Without --mqtt nothing of it runs.
#pragma once

#include "mqtt_settings.h"

// Takes the command line's --mqtt options (`--name value` or `--name=value`).
// A usage error is one line on standard error and exit 2, a password file
// that cannot be used exit 1, both before the bus is touched.
MqttSettings mqtt_settings_from_command_line(int argc, char* argv[], const char* program);

// Starts the publisher when --mqtt was given; call once the stop signals are
// installed (they stay blocked in its threads).
void mqtt_output_start(const MqttSettings& settings, const char* program);

// The JSON state record of one pass at the given real time.
struct PassReading;
std::string mqtt_state_record(const PassReading& pass, long long unix_ms);
