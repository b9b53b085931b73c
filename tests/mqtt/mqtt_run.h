// The Linux programs under test with their MQTT output, against a private
// broker: a program run on a simulated bus with command-line arguments, its
// console's lux values, and the state records a subscriber received.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mosquitto_broker.h"

namespace quillon::test {

inline constexpr milliseconds kMqttTimeout{15000};

struct Program {
  const char* name;
  const char* binary;
  bool preloaded;  // quillon-i2c on the preloaded i2c-dev simulator
};
// For test names: the program's name, not its bytes.
inline void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }
inline constexpr Program kI2c = {"quillon-i2c", QUILLON_I2C_BINARY, true};
inline constexpr Program kPiSim = {"quillon-pi-sim", QUILLON_PI_SIM_BINARY, false};

// The program with `arguments`, on the simulated bus with `settings`.
std::unique_ptr<ChildProcess> start_program(const Program& program, const std::vector<std::string>& arguments,
                                            std::vector<std::string> settings = {});

// quillon/<id>/state and quillon/<id>/availability.
std::string state_topic(const std::string& id);
std::string availability_topic(const std::string& id);

// The lux of each pass line on the console (-1 for a line without lux).
std::vector<double> console_lux(const std::string& out);
// The pass lines so far.
std::size_t console_passes(const std::string& out);

// The state records as parsed JSON, in the order they came.
std::vector<nlohmann::json> states(MqttSubscriber& subscriber, const std::string& id);

// Files of a TLS set-up made with openssl: a CA, a server certificate it
// signed for the host name localhost only, and a second, unrelated CA.
struct TestCertificates {
  std::string ca;
  std::string other_ca;
  std::string server_certificate;
  std::string server_key;
};
TestCertificates make_certificates(const ScratchDir& dir);

}  // namespace quillon::test
