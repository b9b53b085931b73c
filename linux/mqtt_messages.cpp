/*
 * Builds MQTT topics and Home Assistant discovery payloads by plain string joining. Both entities
 * read the same state topic and differ in the value_template that picks a field from its JSON.
 * Settings and program name are inserted without escaping, so they must already fit inside a JSON
 * string.
 */
#include "mqtt_messages.h"

namespace {

// Yields a bare "device" member, not a whole object. Both entities carry the same identifiers,
// which is how Home Assistant groups them under one device.
std::string device_block(const MqttSettings& settings, const char* program) {
  return std::string(R"("device":{"identifiers":[")") + settings.client_id + R"("],"name":"Quillon )" +
         settings.client_id + R"(","model":"TSL2581","manufacturer":"Quillon","sw_version":")" + program + " " +
         QUILLON_VERSION + R"("})";
}

// The fields every entity of the device shares: state, availability, device.
std::string common_fields(const MqttSettings& settings, const char* program) {
  // The fragment has no closing brace and no trailing comma, so it must come last, with the caller
  // adding the "}".
  return R"("state_topic":")" + mqtt_state_topic(settings) + R"(","availability_topic":")" +
         mqtt_availability_topic(settings) + R"(","payload_available":")" + kMqttOnline +
         R"(","payload_not_available":")" + kMqttOffline + R"(",)" + device_block(settings, program);
}

}  // namespace

std::string mqtt_state_topic(const MqttSettings& settings) { return "quillon/" + settings.client_id + "/state"; }

std::string mqtt_availability_topic(const MqttSettings& settings) {
  return "quillon/" + settings.client_id + "/availability";
}

std::string mqtt_home_assistant_status_topic(const MqttSettings& settings) {
  return settings.discovery_prefix + "/status";
}

std::vector<RetainedMessage> mqtt_discovery_configs(const MqttSettings& settings, const char* program) {
  if (settings.discovery_prefix.empty()) return {};
  // With prefix "homeassistant" and client id "porch", the illuminance config goes to
  // homeassistant/sensor/porch/illuminance/config with unique_id porch_illuminance.
  const std::string base = settings.discovery_prefix + "/sensor/" + settings.client_id + "/";
  const std::string& id = settings.client_id;
  // A null lux (saturated, bus fault) renders as None: Home Assistant shows
  // the reading as unknown, and the status entity says why.
  return {
      {base + "illuminance/config",
       R"({"name":"Illuminance","unique_id":")" + id +
           R"(_illuminance","device_class":"illuminance","unit_of_measurement":"lx","state_class":"measurement",)"
           R"("value_template":"{{ value_json.lux }}",)" +
           common_fields(settings, program) + "}"},
      {base + "status/config", R"({"name":"Status","unique_id":")" + id +
                                   R"(_status","entity_category":"diagnostic","icon":"mdi:list-status",)"
                                   R"("value_template":"{{ value_json.status }}",)" +
                                   common_fields(settings, program) + "}"},
  };
}
