// What the programs publish: topics, the Home Assistant discovery configs
// and the availability payloads. Topics hang off quillon/<client id>/.
#pragma once

#include <string>
#include <vector>

#include "mqtt_settings.h"

inline constexpr const char* kMqttOnline = "online";
inline constexpr const char* kMqttOffline = "offline";

std::string mqtt_state_topic(const MqttSettings& settings);
std::string mqtt_availability_topic(const MqttSettings& settings);
// Home Assistant announces its restart here with "online".
std::string mqtt_home_assistant_status_topic(const MqttSettings& settings);

struct RetainedMessage {
  std::string topic;
  std::string payload;
};
// One retained config per entity (the illuminance, the status text); none
// when discovery is off.
std::vector<RetainedMessage> mqtt_discovery_configs(const MqttSettings& settings, const char* program);
